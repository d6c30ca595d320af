/*
 * Feeds a table of paths to validate_storage_path. A path with no bad segment has to pass, and a
 * refusal has to name the first offending segment in its exact message. A last check looks at the
 * value a pass returns, the same path as a std::filesystem::path.
 */
#include <gtest/gtest.h>

#include "util/storage_path.hpp"

using namespace corvana;

TEST(StoragePath, Rules) {
  struct Case { std::string path; const char* bad_segment; };  // nullptr: passes
  const Case cases[] = {
      {"images/abc/abc.jpg", nullptr},
      {"thumbnails/a-b_c.d.jpg", nullptr},
      {".hidden/x", nullptr},
      {"console/COM10/com0.png/nullable", nullptr},
      {"", "\"\""},
      {"/etc/passwd", "\"\""},
      {"images//a", "\"\""},
      {"images/", "\"\""},
      {"C:/x", "\"C:\""},
      {"a/../b", "\"..\""},
      {"a/./b", "\".\""},
      {"a/file.", "\"file.\""},
      {"con", "\"con\""},
      {"x/Con.txt", "\"Con.txt\""},
      {"nul.tar.gz", "\"nul.tar.gz\""},
      {"lpt9.jpg", "\"lpt9.jpg\""},
      {"aUx", "\"aUx\""},
      {"a b", "\"a b\""},
      {"grün", "\"grün\""},
      {"a\\b", "\"a\\\\b\""},
      {"a\nb", "\"a\\nb\""},
      {"$x", "\"$x\""},
      {"../x/..", "\"..\""},
      {"ok/con/..", "\"con\""},
  };
  for (const auto& c : cases) {
    auto r = validate_storage_path(c.path);
    if (!c.bad_segment) {
      EXPECT_TRUE(r) << c.path;
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidPath);
    // The segment is quoted and escaped, the path after it is raw: for a newline the segment shows
    // a backslash and an n, the tail a real line break.
    EXPECT_EQ(r.error().display(), std::string("invalid path: not a plain relative storage path (segment ") +
                                       c.bad_segment + "): " + c.path);
  }
  auto ok = validate_storage_path("images/id/id.jpg");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::filesystem::path("images") / "id" / "id.jpg");
}
