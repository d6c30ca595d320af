/*
 * Pins the texts and causes that AppError values give. A table pairs errors made from a cause or a
 * plain string with their display text, debug text and whether they report a source. Two messages
 * then go through json::quote, and an errno error is checked by itself, as its words come from the
 * system.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "json/writer.hpp"
#include "util/app_error.hpp"

using namespace corvana;

TEST(AppError, DisplayDebugSourceAndJson) {
  struct Case { AppError e; const char* display; const char* debug; bool has_source; };
  // A cause appears bare in the debug text, a plain string quoted and escaped; the rows built from
  // a cause are the ones with a source.
  const Case cases[] = {
      {AppError::database(ErrorCause::text("no such table: x")), "database error: no such table: x",
       "Database(no such table: x)", true},
      {AppError::pool(ErrorCause::text("timed out waiting for connection")),
       "database pool error: timed out waiting for connection",
       "Pool(timed out waiting for connection)", true},
      {AppError::migration(ErrorCause::text("m")), "migration error: m", "Migration(m)", true},
      {AppError::invalid_path("p"), "invalid path: p", "InvalidPath(\"p\")", false},
      {AppError::not_found(""), "not found: ", "NotFound(\"\")", false},
      {AppError::not_found("say \"hi\"\n"), "not found: say \"hi\"\n", "NotFound(\"say \\\"hi\\\"\\n\")", false},
      {AppError::secure_storage("s"), "secure storage error: s", "SecureStorage(\"s\")", false},
      {AppError::secure_storage_locked("keychain access was canceled"),
       "secure storage locked: keychain access was canceled",
       "SecureStorageLocked(\"keychain access was canceled\")", false},
      {AppError::invalid_input("i"), "invalid input: i", "InvalidInput(\"i\")", false},
      {AppError::oauth("o"), "oauth error: o", "Oauth(\"o\")", false},
      {AppError::background_task(ErrorCause::text("joined")), "background task error: joined",
       "BackgroundTask(joined)", true},
      {AppError::cancelled(), "import cancelled", "Cancelled", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
    EXPECT_EQ(c.e.source().has_value(), c.has_source) << c.display;
  }
  EXPECT_EQ(json::quote(AppError::cancelled().display()), "\"import cancelled\"");
  EXPECT_EQ(json::quote(AppError::not_found("a\"b").display()), "\"not found: a\\\"b\"");
  auto io = AppError::io_errno(ENOENT);
  // ENOENT is 2, which the text repeats after the system's own wording.
  EXPECT_EQ(io.display(), "io error: No such file or directory (os error 2)");
  // Ends the test here on failure, since the next line reads through the source.
  ASSERT_TRUE(io.source());
  EXPECT_EQ(io.source()->code, ENOENT);
}
