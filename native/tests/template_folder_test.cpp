/*
 * Drives the template folder commands as a caller would, with JSON text going in through
 * CommandHarness and JSON or an error string coming back, then reads the SQLite rows to see what
 * was really stored. Most tests build a small tree with make_folder or make_chain, run one command
 * against it and compare the answer with the table. States that the commands refuse to create,
 * such as cycles, a ninth level or clashing siblings, are written with plain SQL. The later tests
 * call TemplateFolderRepository directly for the tree walks and the sync merge. Each test owns its
 * harness, but the steps inside a test build on the rows left by the ones before.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_test_support.hpp"
#include "repositories/template_folder_repository.hpp"

using corvana::TemplateFolderRepository;
using corvana::truncate_chars;
namespace models = corvana::models;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using nlohmann::json;

namespace {

// Creates a folder through the command and answers its id.
std::string make_folder(CommandHarness& h, const std::string& name,
                        const std::optional<std::string>& parent = {}) {
  // A missing parent is sent as an explicit JSON null, which places the folder at the top level.
  // Both arms are wrapped in json because the conditional operator needs one common type.
  json input = {{"name", name}, {"parentId", parent ? json(*parent) : json(nullptr)}};
  auto answer = json::parse(h.ok("create_template_folder", json({{"input", input}}).dump()));
  // An answer without an "id" gives an empty string instead of throwing, so callers can check for
  // success with empty().
  return answer.value("id", "");
}

// A chain of `depth` nested folders; answers the ids from the top down.
std::vector<std::string> make_chain(CommandHarness& h, int depth, const std::string& prefix = "L") {
  std::vector<std::string> ids;
  // Counting starts at 1 so that a name carries its depth: "L3" sits at depth 3, while its id is
  // at index 2 of the result.
  for (int i = 1; i <= depth; ++i)
    ids.push_back(
        make_folder(h, prefix + std::to_string(i), ids.empty() ? std::nullopt : std::optional(ids.back())));
  return ids;
}

// Runs a command that must fail and answers the bare message. The error arrives as a JSON string,
// so parsing strips the quotes and escapes; get<std::string>() throws if it is another kind of
// value.
std::string error_text(CommandHarness& h, const std::string& name, const std::string& args) {
  return json::parse(h.err(name, args)).get<std::string>();
}

// Sends the same input as make_folder but expects a refusal, so a test can try a name both ways
// without the two requests drifting apart.
std::string create_error(CommandHarness& h, const std::string& name,
                         const std::optional<std::string>& parent = {}) {
  json input = {{"name", name}, {"parentId", parent ? json(*parent) : json(nullptr)}};
  return error_text(h, "create_template_folder", json({{"input", input}}).dump());
}

// Creating and moving share this text, and the tests compare whole messages, so a new wording must
// reach both commands.
const std::string kDepthError = "invalid input: folders can be nested at most 8 levels deep";
const std::string kCycleError =
    "invalid input: a folder cannot be moved into itself or one of its sub-folders";

// n counts pieces, not bytes: a four-byte emoji repeated 80 times is 80 characters but 320 bytes.
std::string utf8_repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

// Sends every name through the real create command, one after another into the same database. The
// accepted names must therefore differ from each other, or a case would fail as a clash instead of
// on its own rule.
TEST(TemplateFolderNames, ValidationTable) {
  CommandHarness h;
  const std::string kEmpty = "invalid input: folder name must not be empty";
  const std::string kLong = "invalid input: folder name is longer than 80 characters";
  const std::string kChars = "invalid input: folder name must not contain '/', '\\' or control characters";
  struct Case {
    std::string name;
    // Holds the name as stored after trimming when ok is true, and otherwise the complete error
    // text.
    std::string stored_or_error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"  Work  ", "Work", true},
      {"\u3000Ideographic space\u00a0", "Ideographic space", true},
      {"inner  spaces", "inner  spaces", true},
      {"", kEmpty, false},
      {"   ", kEmpty, false},
      {"\t\n\u2003", kEmpty, false},
      {std::string(80, 'a'), std::string(80, 'a'), true},
      {std::string(81, 'b'), kLong, false},
      {utf8_repeat("\xF0\x9F\x98\x80", 80), utf8_repeat("\xF0\x9F\x98\x80", 80), true},  // 320 bytes
      {utf8_repeat("\xF0\x9F\x98\x80", 81), kLong, false},
      {"a/b", kChars, false},
      {"a\\b", kChars, false},
      {"a\tb", kChars, false},
      {"a\u0085b", kChars, false},
      {"a\x7f"
       "b",
       kChars, false},
      {"a\u200bb", "a\u200bb", true},  // other invisible characters pass
  };
  for (const auto& c : cases) {
    json input = {{"name", c.name}, {"parentId", nullptr}};
    auto r = h.call("create_template_folder", json({{"input", input}}).dump());
    // Stops at the first wrong outcome, because the lines below read the answer as an object or as
    // a string depending on c.ok.
    ASSERT_EQ(r.ok, c.ok) << c.name << " -> " << r.json;
    if (c.ok)
      EXPECT_EQ(json::parse(r.json)["name"], c.stored_or_error);
    else
      EXPECT_EQ(json::parse(r.json).get<std::string>(), c.stored_or_error) << c.name;
  }
  auto c = h.conn();
  // Six cases are marked ok, so six rows show that no refused name left a row behind.
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM template_folders"), "6");
}

// The limit counts whole characters and the cut falls between them. For "h\xC3\xA9llo" and 2 the
// result is three bytes long, since the second character takes two; a limit past the end gives the
// text back unchanged.
TEST(TemplateFolderNames, TruncateCharsCountsScalarValues) {
  EXPECT_EQ(truncate_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(truncate_chars("ab", 5), "ab");
  EXPECT_EQ(truncate_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_chars("", 3), "");
}

// Depth starts at 1 for a top-level folder, so a chain of eight is the deepest that can be
// created. The refused ninth must leave the table as it was.
TEST(TemplateFolderTree, DepthEightAllowedNineRefused) {
  CommandHarness h;
  auto chain = make_chain(h, 7);
  auto eighth = make_folder(h, "L8", chain.back());  // under depth 7: lands at depth 8
  ASSERT_FALSE(eighth.empty());
  EXPECT_EQ(create_error(h, "L9", eighth), kDepthError);
  auto c = h.conn();
  EXPECT_EQ(*TemplateFolderRepository::depth_of(c, eighth), 8u);
  // An unknown id has depth 0 and is not an error, so a caller that needs the folder to exist has
  // to check that separately.
  EXPECT_EQ(*TemplateFolderRepository::depth_of(c, "no-such-folder"), 0u);
  // The height includes the folder itself: 8 from the top of the chain, 1 for a folder without
  // children. A subtree therefore fits under a parent when the parent's depth plus the height is
  // at most 8.
  EXPECT_EQ(*TemplateFolderRepository::subtree_height(c, chain.front()), 8u);
  EXPECT_EQ(*TemplateFolderRepository::subtree_height(c, eighth), 1u);
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM template_folders"), "8");

  EXPECT_EQ(create_error(h, "X", "missing-parent"), "not found: template folder missing-parent not found");
}

// Sibling names clash when they are equal after folding A to Z. The scope is one parent, and only
// living folders count.
TEST(TemplateFolderTree, CreateClashesFoldAsciiCaseOnly) {
  CommandHarness h;
  auto work = make_folder(h, "Work");
  // The message quotes the requested name, not the stored "Work". The next case shows that the
  // name is trimmed before it is compared and quoted.
  EXPECT_EQ(create_error(h, "work"), "invalid input: a folder named \"work\" already exists here");
  EXPECT_EQ(create_error(h, "  WORK "), "invalid input: a folder named \"WORK\" already exists here");
  // The same name under another parent is fine.
  EXPECT_FALSE(make_folder(h, "work", work).empty());
  // Letters outside ASCII are not folded by the back end.
  make_folder(h, "\xC3\x84rger");
  // The two capital and small letters differ in their second UTF-8 byte, 0x84 against 0xA4. ASCII
  // folding leaves such bytes alone, so these are two distinct names.
  EXPECT_FALSE(make_folder(h, "\xC3\xA4rger").empty());
  // A tombstoned sibling does not hold its name.
  auto old = make_folder(h, "Old");
  h.ok("delete_template_folder", json({{"id", old}}).dump());
  EXPECT_FALSE(make_folder(h, "old").empty());

  // Five folders are alive by now, the nested "work" among them and the deleted "Old" left out.
  // "Work" and "work" fold to the same text and their order depends on generated ids, so positions
  // 1 and 2 are not checked.
  auto list = json::parse(h.ok("list_template_folders"));
  std::vector<std::string> names;
  for (const auto& f : list) names.push_back(f["name"]);
  // Sorted with ASCII letters folded, then by id.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "old");
  EXPECT_EQ(names[3], "\xC3\x84rger");
  EXPECT_EQ(names[4], "\xC3\xA4rger");
}

// Renaming follows the same trimming, emptiness and clash rules as creating, with the folder
// itself left out of the clash check.
TEST(TemplateFolderTree, RenameRules) {
  CommandHarness h;
  auto work = make_folder(h, "Work");
  auto home = make_folder(h, "Home");
  auto c = h.conn();
  // Both stamps are set far back so that a later write shows as a plain difference. Stamps have a
  // resolution of one second, so a folder created and renamed within the same second could
  // otherwise look untouched.
  exec_ok(c,
          "UPDATE template_folders SET updated_at = '2000-01-01 00:00:00', local_updated_at = '2000-01-01 "
          "00:00:00'");

  // Changes only the case and adds spaces. This would be refused if the folder were compared with
  // its own current name.
  auto renamed = json::parse(h.ok("rename_template_folder", json({{"id", work}, {"name", " WORK "}}).dump()));
  EXPECT_EQ(renamed["name"], "WORK");
  EXPECT_NE(renamed["updatedAt"], "2000-01-01 00:00:00");
  EXPECT_NE(renamed["localUpdatedAt"], "2000-01-01 00:00:00");
  // The same name again still writes.
  h.ok("rename_template_folder", json({{"id", home}, {"name", "Home"}}).dump());

  // The sibling is now called "WORK", and "work" still clashes with it because the comparison
  // folds case.
  EXPECT_EQ(error_text(h, "rename_template_folder", json({{"id", home}, {"name", "work"}}).dump()),
            "invalid input: a folder named \"work\" already exists here");
  EXPECT_EQ(error_text(h, "rename_template_folder", json({{"id", home}, {"name", ""}}).dump()),
            "invalid input: folder name must not be empty");
  EXPECT_EQ(error_text(h, "rename_template_folder", json({{"id", "nope"}, {"name", "x"}}).dump()),
            "not found: template folder nope not found");
  // Neither the clash nor the empty name may have changed the row of the folder they were aimed
  // at.
  EXPECT_EQ(one(c, "SELECT name FROM template_folders WHERE id = '" + home + "'"), "Home");
}

// Checks the three reasons to refuse a move and that a refused move writes nothing. The tree
// starts as A, with B under it and C under B.
TEST(TemplateFolderTree, MoveRefusesCyclesDepthAndClashes) {
  CommandHarness h;
  auto a = make_folder(h, "A");
  auto b = make_folder(h, "B", a);
  auto c1 = make_folder(h, "C", b);
  // Here id and parentId are top-level arguments, unlike in the create command, which wraps its
  // fields in "input".
  auto move = [&](const std::string& id, const std::optional<std::string>& parent) {
    return json({{"id", id}, {"parentId", parent ? json(*parent) : json(nullptr)}}).dump();
  };
  // The target is the folder itself, then its child, then its grandchild. The last one needs a
  // walk up through all ancestors of the target; a look at the direct parent would miss it.
  EXPECT_EQ(error_text(h, "move_template_folder", move(a, a)), kCycleError);
  EXPECT_EQ(error_text(h, "move_template_folder", move(a, b)), kCycleError);
  EXPECT_EQ(error_text(h, "move_template_folder", move(a, c1)), kCycleError);
  EXPECT_EQ(error_text(h, "move_template_folder", move(a, std::string("gone"))),
            "not found: template folder gone not found");
  // The message has the same form whether the folder or the target is missing, so the id in it is
  // what tells the two apart.
  EXPECT_EQ(error_text(h, "move_template_folder", move("gone", std::nullopt)),
            "not found: template folder gone not found");

  // To the current parent: nothing written, no stamp moves.
  auto conn = h.conn();
  // Backdated so that the two moves below can be shown to write nothing: B is already under A, and
  // A is already at the top level.
  exec_ok(conn, "UPDATE template_folders SET local_updated_at = '2000-01-01 00:00:00'");
  auto same = json::parse(h.ok("move_template_folder", move(b, a)));
  EXPECT_EQ(same["localUpdatedAt"], "2000-01-01 00:00:00");
  auto top = json::parse(h.ok("move_template_folder", move(a, std::nullopt)));
  EXPECT_EQ(top["localUpdatedAt"], "2000-01-01 00:00:00");

  // A subtree of height 3 (A, B, C) fits under depth 5, not under depth 6.
  auto chain = make_chain(h, 6, "D");
  // chain[4] is the folder at depth 5, and 5 + 3 = 8 just fits. A lands at depth 6, B at 7 and C
  // at 8, which the depth of c1 confirms below.
  auto moved = json::parse(h.ok("move_template_folder", move(a, chain[4])));
  EXPECT_EQ(moved["parentId"], chain[4]);
  EXPECT_NE(moved["localUpdatedAt"], "2000-01-01 00:00:00");
  EXPECT_EQ(*TemplateFolderRepository::depth_of(conn, c1), 8u);
  // chain[5] is at depth 6, and 6 + 3 = 9 is one level too many, even though A alone would fit
  // there at depth 7.
  EXPECT_EQ(error_text(h, "move_template_folder", move(a, chain[5])), kDepthError);
  EXPECT_EQ(one(conn, "SELECT parent_id FROM template_folders WHERE id = '" + a + "'"), chain[4]);

  // Back to the top level beside a folder named alike in another case.
  make_folder(h, "a");
  // Height 3 fits at the top level, so the clash is the reason that remains. The message names the
  // moved folder, "A", not the "a" that holds the place.
  EXPECT_EQ(error_text(h, "move_template_folder", move(a, std::nullopt)),
            "invalid input: a folder named \"A\" already exists here");
}

// A move advances local_updated_at but leaves updated_at alone. The first is the stamp that
// list_dirty_since and upsert_from_sync compare, so without it the new parent would not be picked
// up by sync.
TEST(TemplateFolderTree, MoveKeepsUpdatedAt) {
  CommandHarness h;
  auto a = make_folder(h, "A");
  auto b = make_folder(h, "B");
  auto conn = h.conn();
  exec_ok(conn,
          "UPDATE template_folders SET updated_at = '2000-01-01 00:00:00', local_updated_at = '2000-01-01 "
          "00:00:00'");
  auto moved = json::parse(h.ok("move_template_folder", json({{"id", b}, {"parentId", a}}).dump()));
  EXPECT_EQ(moved["updatedAt"], "2000-01-01 00:00:00");
  EXPECT_NE(moved["localUpdatedAt"], "2000-01-01 00:00:00");
}

// The height limit also holds without a target parent: nine levels moved to the top level would
// still end at depth 9. It is refused although the subtree currently reaches depth 10 and the move
// would make it shallower.
TEST(TemplateFolderTree, MoveOfTooHighSubtreeToTopLevelRefused) {
  CommandHarness h;
  auto chain = make_chain(h, 8);
  auto conn = h.conn();
  // Sync may bring a ninth level; such a subtree cannot go to the top level.
  exec_ok(conn, "INSERT INTO template_folders (id, parent_id, name) VALUES ('n9', '" + chain[7] + "', 'L9')");
  // The chain is first hung under another folder. If it were at the top level already, the move
  // would be a no-op to the current parent and would never reach the depth check.
  auto outer = make_folder(h, "Outer");
  exec_ok(conn, "UPDATE template_folders SET parent_id = '" + outer + "' WHERE id = '" + chain[0] + "'");
  EXPECT_EQ(error_text(h, "move_template_folder", json({{"id", chain[0]}, {"parentId", nullptr}}).dump()),
            kDepthError);
}

// Deleting a top-level folder moves its living templates and direct child folders to the top
// level, then leaves the folder as a tombstone. Nothing inside it is deleted.
TEST(TemplateFolderDelete, MovesContentsAndCounts) {
  CommandHarness h;
  auto work = make_folder(h, "Work");
  auto sub1 = make_folder(h, "Drafts", work);
  auto sub2 = make_folder(h, "work", work);  // clashes with its parent at the top level
  auto grandchild = make_folder(h, "Deep", sub1);
  auto conn = h.conn();
  // t3 is already a tombstone, so it must be neither moved nor counted.
  exec_ok(conn,
          "INSERT INTO prompt_templates (id, title, tags_json, variables_json, folder_id, is_deleted, "
          "updated_at) VALUES "
          "('t1', 'one', '[]', '[]', '" +
              work +
              "', 0, '2000-01-01 00:00:00'), "
              "('t2', 'two', '[]', '[]', '" +
              work +
              "', 0, '2000-01-01 00:00:00'), "
              "('t3', 'dead', '[]', '[]', '" +
              work + "', 1, '2000-01-01 00:00:00')");

  auto summary = h.ok("delete_template_folder", json({{"id", work}}).dump());
  // Two living templates and two direct children move. "Deep" is not counted because it travels
  // with "Drafts". "work" is renamed since its parent's name still counts as taken while the
  // children are being moved.
  EXPECT_EQ(summary, R"({"movedTemplates":2,"movedFolders":2,"renamedFolders":1})");

  // The moved templates lose their folder but keep updated_at, and the dead t3 still points at the
  // deleted folder.
  EXPECT_EQ(rows(conn, "SELECT id, folder_id IS NULL, updated_at FROM prompt_templates ORDER BY id"),
            (std::vector<std::string>{"t1|1|2000-01-01 00:00:00", "t2|1|2000-01-01 00:00:00",
                                      "t3|0|2000-01-01 00:00:00"}));
  EXPECT_EQ(rows(conn, "SELECT name, parent_id IS NULL, is_deleted FROM template_folders WHERE id IN ('" +
                           sub1 + "', '" + sub2 + "', '" + work + "') ORDER BY name"),
            (std::vector<std::string>{"Drafts|1|0", "Work|1|1", "work 2|1|0"}));
  // Only the direct children get a new parent, so the shape of the tree below them stays intact.
  EXPECT_EQ(one(conn, "SELECT parent_id FROM template_folders WHERE id = '" + grandchild + "'"), sub1);

  auto templates = json::parse(h.ok("list_prompt_templates"));
  ASSERT_EQ(templates.size(), 2u);
  for (const auto& t : templates) EXPECT_TRUE(t["folderId"].is_null());
  auto folders = json::parse(h.ok("list_template_folders"));
  ASSERT_EQ(folders.size(), 3u);

  // A tombstone counts as missing, so a second delete is refused and does not move things again.
  EXPECT_EQ(error_text(h, "delete_template_folder", json({{"id", work}}).dump()),
            "not found: template folder " + work + " not found");
  auto empty = make_folder(h, "Empty");
  EXPECT_EQ(h.ok("delete_template_folder", json({{"id", empty}}).dump()),
            R"({"movedTemplates":0,"movedFolders":0,"renamedFolders":0})");
}

// Two children that clash with each other, not with anything at the top level. They are inserted
// by SQL because the create command would refuse the second one.
TEST(TemplateFolderDelete, SiblingsThatClashWithEachOther) {
  CommandHarness h;
  auto parent = make_folder(h, "P");
  auto conn = h.conn();
  // Equal under NOCASE, so the list order falls back to the id: "A" first.
  exec_ok(conn, "INSERT INTO template_folders (id, parent_id, name) VALUES ('id1', '" + parent +
                    "', 'A'), ('id2', '" + parent + "', 'a')");
  // "A" moves first and keeps its name. "a" then meets it at the top level and becomes "a 2", so
  // each child has to be compared with the siblings moved before it.
  EXPECT_EQ(h.ok("delete_template_folder", json({{"id", parent}}).dump()),
            R"({"movedTemplates":0,"movedFolders":2,"renamedFolders":1})");
  EXPECT_EQ(
      rows(conn, "SELECT id, name, parent_id IS NULL FROM template_folders WHERE is_deleted = 0 ORDER BY id"),
      (std::vector<std::string>{"id1|A|1", "id2|a 2|1"}));
}

// A numbered name must fit in 80 characters with its suffix. " 2" leaves room for 78, which here
// end in a space; trimmed, the candidate is 77 letters plus " 2".
TEST(TemplateFolderDelete, NumberedNamesStayWithinEightyCharacters) {
  CommandHarness h;
  // 77 letters and a space: trailing white space of the cut is removed.
  const std::string long_name = std::string(77, 'x') + " yz";
  ASSERT_EQ(long_name.size(), 80u);
  make_folder(h, long_name);
  make_folder(h, std::string(77, 'x') + " 2");
  // Together with the folder above this takes the numbers 2 to 9, so the search has to go on to
  // 10, where the suffix grows to three characters.
  for (int n = 3; n <= 9; ++n) make_folder(h, std::string(77, 'x') + " " + std::to_string(n));
  auto parent = make_folder(h, "P");
  auto child = make_folder(h, long_name, parent);
  EXPECT_EQ(h.ok("delete_template_folder", json({{"id", parent}}).dump()),
            R"({"movedTemplates":0,"movedFolders":1,"renamedFolders":1})");
  auto conn = h.conn();
  // From " 10" on only 77 characters of the name are kept.
  EXPECT_EQ(one(conn, "SELECT name FROM template_folders WHERE id = '" + child + "'"),
            std::string(77, 'x') + " 10");
}

// The cut counts characters, not bytes, and is trimmed before the suffix is added.
TEST(TemplateFolderDelete, NumberedNameCutsAtCharactersAndTrimsTheCut) {
  CommandHarness h;
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string name = utf8_repeat(emoji, 80);
  make_folder(h, name);
  auto parent = make_folder(h, "P");
  auto child = make_folder(h, name, parent);
  h.ok("delete_template_folder", json({{"id", parent}}).dump());
  auto conn = h.conn();
  // 80 - 2 = 78 emoji remain, which is 312 bytes. A cut by bytes could split an emoji and leave
  // invalid UTF-8.
  EXPECT_EQ(one(conn, "SELECT name FROM template_folders WHERE id = '" + child + "'"),
            utf8_repeat(emoji, 78) + " 2");

  // A cut that ends in white space loses it before the suffix.
  const std::string spaced = std::string(77, 'k') + "   ";
  // Inserted by SQL because the create command would trim the trailing spaces. Cutting the 80
  // characters to 78 leaves 77 letters and one space, and without trimming the name would end in
  // two spaces and a 2.
  exec_ok(conn, "INSERT INTO template_folders (id, name) VALUES ('top', '" + spaced + "')");
  auto p2 = make_folder(h, "P2");
  exec_ok(conn, "INSERT INTO template_folders (id, parent_id, name) VALUES ('kid', '" + p2 + "', '" + spaced +
                    "')");
  h.ok("delete_template_folder", json({{"id", p2}}).dump());
  EXPECT_EQ(one(conn, "SELECT name FROM template_folders WHERE id = 'kid'"), std::string(77, 'k') + " 2");
}

// A delete is all or nothing. If its last step fails, the contents that were already moved must be
// back in their old place.
TEST(TemplateFolderDelete, FailingLastStatementLeavesEverythingInPlace) {
  CommandHarness h;
  auto work = make_folder(h, "Work");
  auto sub = make_folder(h, "Sub", work);
  auto conn = h.conn();
  exec_ok(conn,
          "INSERT INTO prompt_templates (id, title, tags_json, variables_json, folder_id) VALUES "
          "('t1', 'one', '[]', '[]', '" +
              work + "')");
  // Refuses just the update that sets the tombstone and lets the moves before it through.
  // RAISE(ABORT) undoes only its own statement, so the earlier moves are taken back only if the
  // whole delete runs in one transaction.
  exec_ok(conn,
          "CREATE TRIGGER refuse_tombstone BEFORE UPDATE OF is_deleted ON template_folders WHEN "
          "NEW.is_deleted = 1 "
          "BEGIN SELECT RAISE(ABORT, 'tombstone refused'); END");
  EXPECT_EQ(error_text(h, "delete_template_folder", json({{"id", work}}).dump()),
            "database error: tombstone refused");
  EXPECT_EQ(one(conn, "SELECT folder_id FROM prompt_templates WHERE id = 't1'"), work);
  EXPECT_EQ(one(conn, "SELECT parent_id FROM template_folders WHERE id = '" + sub + "'"), work);
  EXPECT_EQ(one(conn, "SELECT is_deleted FROM template_folders WHERE id = '" + work + "'"), "0");
}

// Sync can bring parent links that the commands would refuse: cycles, a folder that is its own
// parent, or a parent that is not there. Walks up and down must still end, and the commands must
// still be able to repair the tree.
TEST(TemplateFolderSync, CyclicPairSurvivesEveryWalk) {
  CommandHarness h;
  auto conn = h.conn();
  // Two devices moved A under B and B under A at the same time.
  exec_ok(conn,
          "INSERT INTO template_folders (id, parent_id, name) VALUES ('fa', 'fb', 'A'), ('fb', 'fa', 'B')");
  // The walk counts fa and fb and stops when it comes to fa again, so the depth is the number of
  // distinct folders met.
  EXPECT_EQ(*TemplateFolderRepository::depth_of(conn, "fa"), 2u);
  EXPECT_EQ(*TemplateFolderRepository::subtree_height(conn, "fa"), 2u);
  // Neither folder can be reached from the top level, yet both are listed, so the user can still
  // get at them.
  EXPECT_EQ(json::parse(h.ok("list_template_folders")).size(), 2u);

  auto under = make_folder(h, "Child", std::string("fa"));  // depth 3 by the walk
  EXPECT_FALSE(under.empty());
  auto outside = make_folder(h, "Outside");
  // Moving into the cycle: the walk up from the target meets the folder.
  EXPECT_EQ(error_text(h, "move_template_folder", json({{"id", "fa"}, {"parentId", under}}).dump()),
            kCycleError);
  // The walk goes from Child to fa and then to fb, so the folder is found two steps up.
  EXPECT_EQ(error_text(h, "move_template_folder", json({{"id", "fb"}, {"parentId", under}}).dump()),
            kCycleError);
  EXPECT_EQ(error_text(h, "move_template_folder", json({{"id", outside}, {"parentId", outside}}).dump()),
            kCycleError);
  // Allowed: the walk from fb meets fb and fa and ends without finding Outside, and 2 + 1 = 3 is
  // within the depth limit.
  auto moved = json::parse(h.ok("move_template_folder", json({{"id", outside}, {"parentId", "fb"}}).dump()));
  EXPECT_EQ(moved["parentId"], "fb");
  // Breaking the cycle by moving one to the top level.
  auto top = json::parse(h.ok("move_template_folder", json({{"id", "fa"}, {"parentId", nullptr}}).dump()));
  EXPECT_TRUE(top["parentId"].is_null());

  // And deleting one member of a fresh cycle.
  exec_ok(conn,
          "INSERT INTO template_folders (id, parent_id, name) VALUES ('fc', 'fd', 'C'), ('fd', 'fc', 'D')");
  // The child fd is also the parent of fc. Giving it the parent of the deleted folder would make
  // it its own parent, so it goes to the top level instead.
  EXPECT_EQ(h.ok("delete_template_folder", json({{"id", "fc"}}).dump()),
            R"({"movedTemplates":0,"movedFolders":1,"renamedFolders":0})");
  EXPECT_EQ(one(conn, "SELECT parent_id IS NULL, is_deleted FROM template_folders WHERE id = 'fd'"), "1|0");

  // A folder naming itself as parent, and a parent that was never seen.
  exec_ok(conn,
          "INSERT INTO template_folders (id, parent_id, name) VALUES ('self', 'self', 'S'), "
          "('orphan', 'unknown', 'O')");
  // A folder that is its own parent counts once, and an unknown parent ends the walk, so both
  // folders have depth 1.
  EXPECT_EQ(*TemplateFolderRepository::depth_of(conn, "self"), 1u);
  EXPECT_EQ(*TemplateFolderRepository::subtree_height(conn, "self"), 1u);
  EXPECT_EQ(*TemplateFolderRepository::depth_of(conn, "orphan"), 1u);
  h.ok("move_template_folder", json({{"id", "orphan"}, {"parentId", "self"}}).dump());
}

// Covers both directions of sync: which rows are sent out, and which incoming rows replace the
// local ones.
TEST(TemplateFolderSync, DirtyRowsAndNewestWins) {
  CommandHarness h;
  auto conn = h.conn();
  exec_ok(
      conn,
      "INSERT INTO template_folders (id, name, created_at, updated_at, local_updated_at, is_deleted) VALUES "
      "('f1', 'One', '2024-01-01 00:00:00', '2024-01-01 00:00:00', '2024-01-02 00:00:00', 0), "
      "('f2', 'Two', '2024-01-01 00:00:00', '2024-01-01 00:00:00', '2024-01-01 00:00:00', 1)");
  // An empty string sorts before any stamp, so it asks for all rows. The row with the older local
  // stamp comes first, and tombstones are included so that deletions travel too.
  auto all = *TemplateFolderRepository::list_dirty_since(conn, "");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "f2");
  EXPECT_TRUE(all[0].is_deleted);
  // The bound is exclusive: f2 carries exactly this stamp and is left out, which leaves f1.
  EXPECT_EQ(TemplateFolderRepository::list_dirty_since(conn, "2024-01-01 00:00:00")->size(), 1u);

  models::TemplateFolder row{
      "f1", std::nullopt, "Older", "1999-01-01 00:00:00", "2024-01-01 00:00:00", "2024-01-01 12:00:00",
      false};
  struct Case {
    std::string stamp;
    bool is_deleted;
    std::string expected;
  };
  // The cases run in order against the same row, each starting from what the last one left.
  // created_at stays at the local 2024 value throughout, although the incoming row says 1999.
  const std::vector<Case> cases = {
      {"2024-01-01 12:00:00", false, "One|0|2024-01-02 00:00:00|2024-01-01 00:00:00"},  // older
      {"2024-01-02 00:00:00", false, "One|0|2024-01-02 00:00:00|2024-01-01 00:00:00"},  // equal keeps local
      {"2024-01-03 00:00:00", false, "Older|0|2024-01-03 00:00:00|2024-01-01 00:00:00"},
      {"2024-01-04 00:00:00", true, "Older|1|2024-01-04 00:00:00|2024-01-01 00:00:00"},  // tombstone
  };
  for (const auto& c : cases) {
    row.local_updated_at = c.stamp;
    row.is_deleted = c.is_deleted;
    // An incoming row that loses is still a success, so the result does not tell whether anything
    // was written.
    ASSERT_TRUE(TemplateFolderRepository::upsert_from_sync(conn, row));
    EXPECT_EQ(
        one(conn,
            "SELECT name, is_deleted, local_updated_at, created_at FROM template_folders WHERE id = 'f1'"),
        c.expected);
  }
  // For an id not yet known the incoming created_at is stored, unlike in the updates above.
  row.id = "f9";
  ASSERT_TRUE(TemplateFolderRepository::upsert_from_sync(conn, row));
  EXPECT_EQ(one(conn, "SELECT created_at FROM template_folders WHERE id = 'f9'"), "1999-01-01 00:00:00");
}
