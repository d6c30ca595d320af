/*
 * Checks the export of text to a file, from the suggested name to the bytes on disk. Tables cover
 * the two steps that need no dialog: cleaning the suggestion and settling the extension of the
 * chosen path. The save tests then run the whole command, with a function in `save_answer` playing
 * the dialog, and compare the answer, the file's contents and the folder's listing. The last tests
 * look at the host that picks a path by itself and at how the download folder is found. Tests that
 * touch the disk work in temporary folders of their own.
 */
#include "commands/export_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "command_test_support.hpp"
#include "shell/serve_host.hpp"
#include "util/user_dirs.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::TempDir;
using models::ExportFileKind;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read at once. An existing file is emptied first.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Going through the JSON library escapes quotes and line ends in `contents`. The texts must be
// valid UTF-8, since `dump` throws on anything else.
std::string save_args(std::string_view kind, std::string_view name, std::string_view contents) {
  return nlohmann::json{{"kind", kind}, {"suggestedName", name}, {"contents", contents}}.dump();
}

// The names in `dir`, so a test can tell that nothing (no temporary file either) was left.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order. Sorting makes the lists comparable, so
  // expected lists must be in byte order too.
  std::sort(out.begin(), out.end());
  return out;
}

// Answers the dialog with a fixed path.
void answer_dialog(corvana::testing::RecordingApp& app, fs::path chosen) {
  // The path is captured by value because the function is called after this helper has returned.
  // It ignores the request and gives the same answer to later saves until another answer is set.
  app.save_answer = [chosen](const SaveDialogRequest&) -> Result<std::optional<fs::path>> { return chosen; };
}

}  // namespace

// The cleaned name is what the dialog will offer, so it must hold no folder, control character or
// reserved character. An extension counts only if it is the kind's own, in any letter case:
// "Report.JSON" stays as it is, while "report.txt" becomes "report.txt.json". If nothing is left
// of the stem, "export" takes its place.
TEST(ExportFileName, CutsTheSuggestionToASafeNameWithTheKindsExtension) {
  struct Case {
    std::string suggested;
    ExportFileKind kind;
    std::string offered;
  };
  // The long names show the limit at work: 255 bytes less 5 for ".json" leave 250 times "a", and
  // less 4 for ".CSV" leave 251. An "é" takes two bytes, so 125 of them fill 250 of the 251 bytes
  // before ".csv"; one more would need 252.
  const Case cases[] = {
      {"C:\\temp\\tags.csv", ExportFileKind::Csv, "tags.csv"},
      {"../../notes", ExportFileKind::Json, "notes.json"},
      {"my:tags?", ExportFileKind::Json, "mytags.json"},
      {"   ", ExportFileKind::Json, "export.json"},
      {".hidden", ExportFileKind::Json, "hidden.json"},
      {"Report.JSON", ExportFileKind::Json, "Report.JSON"},
      {"report.txt", ExportFileKind::Json, "report.txt.json"},
      {"folder/", ExportFileKind::Csv, "export.csv"},
      {"report.", ExportFileKind::Csv, "report..csv"},
      {"", ExportFileKind::Csv, "export.csv"},
      {"..", ExportFileKind::Json, "export.json"},
      {"a\"b*c<d>e|f", ExportFileKind::Csv, "abcdef.csv"},
      {"tab\there\x7f", ExportFileKind::Csv, "tabhere.csv"},
      {"ok\xc2\x85name", ExportFileKind::Csv, "okname.csv"},  // U+0085 is a control character
      {"\xe3\x80\x80 Übersicht \xc2\xa0", ExportFileKind::Json, "Übersicht.json"},  // Unicode white space
      {"日本語.CSV", ExportFileKind::Csv, "日本語.CSV"},
      {"tags.json", ExportFileKind::Csv, "tags.json.csv"},
      // Names longer than a file system takes (255 bytes) lose the end of their stem, whole characters only.
      {std::string(300, 'a'), ExportFileKind::Json, std::string(250, 'a') + ".json"},
      {std::string(300, 'a') + ".CSV", ExportFileKind::Csv, std::string(251, 'a') + ".CSV"},
      {[] { std::string s; for (int i = 0; i < 300; ++i) s += "é"; return s; }(), ExportFileKind::Csv,
       [] { std::string s; for (int i = 0; i < 125; ++i) s += "é"; return s + ".csv"; }()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::export_file_name(c.suggested, c.kind), c.offered) << c.suggested;
}

// Unlike a suggestion, a path the user chose is not bent into shape: a foreign extension is an
// error instead of getting a second one behind it. Even the lone dot of "tags." is refused here,
// though the suggestion "report." simply gains ".csv".
TEST(ExportTargetPath, KeepsOrAddsTheExtensionAndRefusesOthers) {
  TempDir dir;
  // A folder with an export's extension shows that the folder check looks at the final path: "box"
  // is refused as JSON because it turns into "box.json", but passes as CSV.
  fs::create_directory(dir.path() / "box.json");
  struct Case {
    fs::path chosen;
    ExportFileKind kind;
    std::string expected;  // the path, or the error's display text
  };
  const fs::path d = dir.path();
  const Case cases[] = {
      {d / "tags", ExportFileKind::Csv, (d / "tags.csv").string()},
      {d / "tags.csv", ExportFileKind::Csv, (d / "tags.csv").string()},
      {d / "Tags.CSV", ExportFileKind::Csv, (d / "Tags.CSV").string()},
      {d / ".json", ExportFileKind::Json, (d / ".json.json").string()},  // a leading dot is no extension
      {d / "tags.txt", ExportFileKind::Csv, "invalid path: export must be a .csv file, not .txt"},
      {d / "tags.json", ExportFileKind::Csv, "invalid path: export must be a .csv file, not .json"},
      {d / "tags.", ExportFileKind::Json, "invalid path: export must be a .json file, not ."},
      {d / "box.json", ExportFileKind::Json, "invalid path: export target is a folder"},
      {d / "box", ExportFileKind::Json, "invalid path: export target is a folder"},  // box.json is one
      {d / "box", ExportFileKind::Csv, (d / "box.csv").string()},
      {d / "tags/", ExportFileKind::Csv, (d / "tags.csv").string()},
  };
  for (const auto& c : cases) {
    auto r = commands::export_target_path(c.chosen, c.kind);
    // Success and failure share one column of the table: the path if there is one, else the
    // error's text.
    EXPECT_EQ(r ? r->string() : r.error().display(), c.expected) << c.chosen;
  }
}

TEST(SaveExportFile, WritesWhatTheDialogChose) {
  CommandHarness h;
  TempDir out;
  answer_dialog(h.app, out.path() / "my templates");
  // The two-byte letter, the CRLF and the missing final newline would each reveal a conversion on
  // the way to the disk.
  std::string contents = "{\"a\": \"ü\"}\r\nno newline added";
  auto answer = h.ok("save_export_file", save_args("json", "../my templates", contents));
  fs::path written = out.path() / "my templates.json";
  // The answer is the path really written, with the extension the dialog's path lacked, as a JSON
  // string.
  EXPECT_EQ(answer, nlohmann::json(written.string()).dump());
  EXPECT_EQ(corvana::testing::read_file(written), contents);
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"my templates.json"});

  // The dialog offered the cleaned name with one filter of the kind, titled by what it saves.
  ASSERT_EQ(h.app.save_requests.size(), 1u);
  const SaveDialogRequest& req = h.app.save_requests[0];
  EXPECT_EQ(req.default_path, "my templates.json");
  EXPECT_EQ(req.title, "Export my templates.json");
  ASSERT_EQ(req.filters.size(), 1u);
  EXPECT_EQ(req.filters[0].first, "JSON");
  EXPECT_EQ(req.filters[0].second, std::vector<std::string>{"json"});

  // The dialog still answers "my templates", so this save adds the extension of its own kind to
  // the same path.
  h.ok("save_export_file", save_args("csv", "t", "x"));
  EXPECT_EQ(h.app.save_requests.back().filters[0].first, "CSV");
  EXPECT_EQ(h.app.save_requests.back().filters[0].second, std::vector<std::string>{"csv"});
}

TEST(SaveExportFile, ReplacesAnExistingFileKeepingItsModeAndLinks) {
  CommandHarness h;
  TempDir out;
  fs::path existing = out.path() / "tags.csv";
  // The old text is longer than the new one, so a file written over without being cut would keep a
  // tail of it.
  write(existing, "old contents that are longer than the new ones");
  ::chmod(existing.c_str(), 0640);
  answer_dialog(h.app, existing);
  h.ok("save_export_file", save_args("csv", "tags", "a,b\n"));
  EXPECT_EQ(corvana::testing::read_file(existing), "a,b\n");
  struct stat st {};
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. A new file put in the old one's
  // place would show its own mode instead of 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Saving onto a link writes the file it points to; the link stays a link.
  fs::path link = out.path() / "link.csv";
  fs::create_symlink(existing, link);
  answer_dialog(h.app, link);
  // The answer names the link, as chosen, not the file behind it.
  EXPECT_EQ(h.ok("save_export_file", save_args("csv", "tags", "c,d\n")),
            nlohmann::json(link.string()).dump());
  // Renaming a finished file onto the link's path would replace the link itself, and `existing`
  // would keep "a,b".
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(corvana::testing::read_file(existing), "c,d\n");
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"link.csv", "tags.csv"}));
}

TEST(SaveExportFile, ParallelExportsToOneFreeNameEachKeepTheirOwnFile) {
  // Eight exports whose dialogs all answered the same name while it was free
  // (as the browser host's download folder does): none may replace another.
  CommandHarness h;
  TempDir out;
  constexpr int kExports = 8;
  std::mutex m;
  std::condition_variable cv;
  int open = 0;
  // Holds each dialog until all eight are open, so no export can write before the others have
  // asked. Waiting gives up the mutex, which lets the next thread in to count itself; the last one
  // finds the count full and goes straight on. The count must reach `kExports` exactly: with fewer
  // dialogs, the test would hang.
  h.app.save_answer = [&](const SaveDialogRequest&) -> Result<std::optional<fs::path>> {
    std::unique_lock lock(m);
    ++open;
    cv.notify_all();
    cv.wait(lock, [&] { return open == kExports; });
    return std::optional(out.path() / "tags.csv");
  };
  // Sized before the threads start, so each thread writes its own element and needs no lock.
  std::vector<std::string> answers(kExports);
  std::vector<std::thread> threads;
  for (int i = 0; i < kExports; ++i)
    threads.emplace_back([&, i] {
      // `i` is captured by value, since the loop changes it while the threads run.
      auto r = commands::save_export_file(h.app, ExportFileKind::Csv, "tags", "export " + std::to_string(i));
      // The result has two layers: an error outside, and an empty optional inside for a cancelled
      // dialog. A failed ASSERT leaves only this lambda, so the other threads and the checks after
      // the join still run.
      ASSERT_TRUE(r && *r) << (r ? "cancelled" : r.error().display());
      answers[i] = **r;
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(answers.begin(), answers.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kExports));
  // Distinct names alone would not show that two exports swapped files; the number in the contents
  // ties each answer to its own export.
  for (int i = 0; i < kExports; ++i)
    EXPECT_EQ(corvana::testing::read_file(answers[i]), "export " + std::to_string(i)) << answers[i];
  // The names must be "tags.csv" and "tags (1).csv" to "tags (7).csv", without gaps. Which export
  // gets which name is left open.
  std::vector<std::string> expected = {"tags.csv"};
  for (int n = 1; n < kExports; ++n) expected.push_back("tags (" + std::to_string(n) + ").csv");
  // A space sorts before a dot, so the numbered names come ahead of "tags.csv".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(out.path()), expected);  // no temporary file left either
}

TEST(SaveExportFile, CancelAndRefusalsWriteNothing) {
  CommandHarness h;
  TempDir out;
  // No answer set: the user cancelled.
  EXPECT_EQ(h.ok("save_export_file", save_args("json", "x", "{}")), "null");

  struct Case {
    fs::path chosen;
    std::string error;
  };
  fs::create_directory(out.path() / "folder.json");
  write(out.path() / "plain", "a file, not a folder");
  // The first three rows are refused for the path itself. The last two have a good name and fail
  // in the file system: a missing parent folder is not created, and a file cannot serve as one.
  const Case cases[] = {
      {out.path() / "notes.txt", "invalid path: export must be a .json file, not .txt"},
      {out.path() / "folder.json", "invalid path: export target is a folder"},
      {out.path() / "folder", "invalid path: export target is a folder"},
      {out.path() / "missing" / "x.json", "io error: No such file or directory (os error 2)"},
      {out.path() / "plain" / "x.json", "io error: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    answer_dialog(h.app, c.chosen);
    EXPECT_EQ(h.err("save_export_file", save_args("json", "x", "{}")), nlohmann::json(c.error).dump())
        << c.chosen;
  }
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"folder.json", "plain"}));
  EXPECT_TRUE(fs::is_empty(out.path() / "folder.json"));

  // The shell could not turn the answer into a path: its text, as InvalidPath.
  h.app.save_answer = [](const SaveDialogRequest&) -> Result<std::optional<fs::path>> {
    return unexpected(AppError::invalid_path("the chosen location is not a file on this computer"));
  };
  EXPECT_EQ(h.err("save_export_file", save_args("csv", "x", "")),
            R"("invalid path: the chosen location is not a file on this computer")");
}

// A 300-character name would fail with "File name too long": it is saved
// under a shortened name, its extension and the number of a clash kept whole.
TEST(SaveExportFile, ShortensANameTheFileSystemWouldRefuse) {
  CommandHarness h;
  TempDir out;
  std::string stem;
  for (int i = 0; i < 300; ++i) stem += i % 2 ? "x" : "日";  // 300 characters, 600 bytes
  // Even positions cost 3 bytes and odd ones 1. For 251 bytes that is 62 pairs (248) and one more
  // 3-byte character, exactly 251; for 247 it is 61 pairs (244) and one more.
  const auto cut = [&](std::size_t bytes) {  // the stem's first characters in at most `bytes` bytes
    std::string s;
    for (std::size_t i = 0; s.size() + (i % 2 ? 1 : 3) <= bytes; ++i) s += i % 2 ? "x" : "日";
    return s;
  };
  answer_dialog(h.app, out.path() / (stem + ".csv"));
  const std::string first = cut(251) + ".csv";
  // The number takes its room from the stem: 247 bytes and the 8 of " (1).csv" make 255 again.
  const std::string second = cut(247) + " (1).csv";
  EXPECT_EQ(h.ok("save_export_file", save_args("csv", stem, "one")), nlohmann::json((out.path() / first).string()).dump());
  // The same answer again must not replace the first export, whose shortened name the dialog never
  // gave.
  EXPECT_EQ(h.ok("save_export_file", save_args("csv", stem, "two")), nlohmann::json((out.path() / second).string()).dump());
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{second, first}));
  for (const auto& name : names_in(out.path())) EXPECT_LE(name.size(), 255u) << name;
  EXPECT_EQ(corvana::testing::read_file(out.path() / first), "one");
  EXPECT_EQ(corvana::testing::read_file(out.path() / second), "two");

  // The browser host's download folder names the same way.
  shell::ServeOptions options;
  options.downloads_dir = out.path() / "Downloads";
  options.announce = false;
  shell::ServeHost host(options);
  SaveDialogRequest request;
  request.default_path = std::string(300, 'y') + ".json";
  EXPECT_EQ(**host.choose_save_path(request), out.path() / "Downloads" / (std::string(250, 'y') + ".json"));
}

TEST(SaveExportFile, AnswersAPathThatIsNotUnicodeWithReplacementCharacters) {
  CommandHarness h;
  TempDir out;
  // The byte 0xff occurs in no UTF-8 text, but a Linux file name may hold it. The file keeps the
  // byte; only the JSON answer shows U+FFFD in its place, so that answer does not lead back to the
  // file.
  answer_dialog(h.app, out.path() / "bad\xff name");
  EXPECT_EQ(h.ok("save_export_file", save_args("csv", "x", "1")),
            nlohmann::json((out.path() / "bad\xef\xbf\xbd name.csv").string()).dump());
  EXPECT_EQ(corvana::testing::read_file(out.path() / "bad\xff name.csv"), "1");
}

TEST(SaveExportFile, TheServeHostSavesIntoTheDownloadFolderUnderAFreeName) {
  TempDir dir;
  shell::ServeOptions options;
  options.downloads_dir = dir.path() / "Downloads";  // created on first use
  options.announce = false;
  shell::ServeHost host(options);
  SaveDialogRequest request;
  request.default_path = "tags.csv";
  auto first = host.choose_save_path(request);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, dir.path() / "Downloads" / "tags.csv");
  EXPECT_TRUE(fs::is_directory(dir.path() / "Downloads"));
  // With the file in place its name is taken, so the same request must now get a number.
  write(**first, "x");
  auto second = host.choose_save_path(request);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, dir.path() / "Downloads" / "tags (1).csv");

  // Only the bare name of an offer counts.
  request.default_path = "../../elsewhere.json";
  EXPECT_EQ(**host.choose_save_path(request), dir.path() / "Downloads" / "elsewhere.json");
}

// The folder is looked for in order: an absolute path in the first argument, the settings file,
// then "Downloads" in the home folder. Relative paths do not count, and without any absolute one
// there is no answer. Passing the values in leaves the process's environment alone.
TEST(UserDirs, DownloadFolderFollowsTheDesktopsSettings) {
  TempDir home;
  fs::create_directories(home.path() / ".config");
  const std::string h = home.path().string();
  EXPECT_EQ(user_dirs::download_dir_from("/srv/dl", std::nullopt, h), fs::path("/srv/dl"));
  EXPECT_EQ(user_dirs::download_dir_from(std::nullopt, std::nullopt, h), home.path() / "Downloads");
  EXPECT_EQ(user_dirs::download_dir_from(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(user_dirs::download_dir_from("relative", std::nullopt, "relative-home"), std::nullopt);

  write(home.path() / ".config" / "user-dirs.dirs",
        "# written by "
        "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/"
        "Heruntergeladen\"\n");
  // Comment lines and other keys are skipped, and $HOME stands for the home passed in. The folder
  // was never created here: it is named without having to exist.
  EXPECT_EQ(user_dirs::download_dir_from(std::nullopt, std::nullopt, h), home.path() / "Heruntergeladen");
  // "$HOME/" alone means there is no download folder of its own: the default.
  write(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(user_dirs::download_dir_from(std::nullopt, std::nullopt, h), home.path() / "Downloads");
  // XDG_CONFIG_HOME moves the settings file.
  fs::create_directories(home.path() / "cfg");
  write(home.path() / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/data/downloads\"\n");
  // The file under ".config" is still there with its "$HOME/" line, so this also shows that the
  // moved file is read instead.
  EXPECT_EQ(user_dirs::download_dir_from(std::nullopt, (home.path() / "cfg").string(), h),
            fs::path("/data/downloads"));
}
