/*
 * Runs the settings and lifecycle commands through a CommandHarness, with JSON arguments in and
 * JSON text out, and checks the stored rows, sent events and flags they leave. The harness
 * supplies the database connection, the app object that records events, exit code and restart, and
 * the shared state. Close and exit requests go straight to their handlers, which consult the
 * global SYNC_IN_PROGRESS flag that one of the commands sets.
 */
#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "app/lifecycle.hpp"
#include "storage/local_reset.hpp"
#include "storage/startup_backfill.hpp"
#include "repositories/app_settings_repository.hpp"
#include "state/flags.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;

TEST(SettingsCommands, GetSetDelete) {
  CommandHarness h;
  EXPECT_EQ(h.ok("get_app_setting", R"({"key":"theme"})"), "null");
  EXPECT_EQ(h.ok("set_app_setting", R"({"key":"theme","value":"dark"})"), "null");
  EXPECT_EQ(h.ok("set_app_setting", R"({"key":"theme","value":"light"})"), "null");
  EXPECT_EQ(h.ok("get_app_setting", R"({"key":"theme"})"), R"("light")");
  // Keys are compared with their case, so "Theme" finds nothing while "theme" holds a value.
  EXPECT_EQ(h.ok("get_app_setting", R"({"key":"Theme"})"), "null");
  // An empty key and an empty value are both accepted, and the read gives back "" rather than
  // null.
  EXPECT_EQ(h.ok("set_app_setting", R"({"key":"","value":""})"), "null");
  EXPECT_EQ(h.ok("get_app_setting", R"({"key":""})"), R"("")");
  EXPECT_EQ(h.ok("delete_app_setting", R"({"key":"theme"})"), "null");
  EXPECT_EQ(h.ok("delete_app_setting", R"({"key":"never-set"})"), "null");
  EXPECT_EQ(h.ok("get_app_setting", R"({"key":"theme"})"), "null");
  EXPECT_EQ(h.err("set_app_setting", R"({"key":"theme"})"),
            R"("invalid args `value` for command `set_app_setting`: command set_app_setting missing required key value")");
  auto c = h.conn();
  // The theme row is gone and the empty key's row remains, hence one.
  EXPECT_EQ(corvana::testing::one(c, "SELECT count(*) FROM app_settings WHERE key IN ('theme', '')"), "1");
}

// The device id and the start-up repair flags belong to the back end: the
// settings commands refuse them and leave the stored rows as they were.
TEST(SettingsCommands, RefuseBackEndOwnedKeys) {
  CommandHarness h;
  auto c = h.conn();
  // Asking for the device info first puts the device_id row in place, which the dump below expects
  // beside the two flags.
  const std::string id = nlohmann::json::parse(h.ok("get_device_info", "{}"))["deviceId"];
  ASSERT_TRUE(AppSettingsRepository::set(c, kDimensionsBackfillDoneKey, "true"));
  ASSERT_TRUE(AppSettingsRepository::set(c, kExifRepairDoneKey, "true"));
  for (const std::string key : {kDeviceIdKey, kDimensionsBackfillDoneKey, kExifRepairDoneKey}) {
    const std::string refused =
        "\"invalid input: the setting `" + key + "` is kept by Corvana itself and cannot be changed or deleted\"";
    EXPECT_EQ(h.err("set_app_setting", R"({"key":")" + key + R"(","value":"x"})"), refused);
    EXPECT_EQ(h.err("delete_app_setting", R"({"key":")" + key + R"("})"), refused);
  }
  // The inner ORDER BY fixes the order in which group_concat meets the rows, so the whole table
  // can be compared as one string.
  EXPECT_EQ(corvana::testing::one(c, "SELECT group_concat(key || '=' || value, ',') FROM (SELECT * FROM "
                                     "app_settings ORDER BY key)"),
            "device_id=" + id + ",startup_backfill_dimensions_done=true,startup_exif_orientation_repair_done=true");
  EXPECT_EQ(nlohmann::json::parse(h.ok("get_device_info", "{}"))["deviceId"], id);
}

TEST(SettingsRepository, GetOrInsertKeepsTheFirstValue) {
  CommandHarness h;
  auto c = h.conn();
  EXPECT_EQ(*AppSettingsRepository::get_or_insert(c, "device_id", "a"), "a");
  EXPECT_EQ(*AppSettingsRepository::get_or_insert(c, "device_id", "b"), "a");
}

TEST(LifecycleCommands, SyncFlagHoldsCloseUntilQuit) {
  CommandHarness h;
  EXPECT_EQ(h.ok("set_sync_in_progress", R"({"active":true})"), "null");
  EXPECT_FALSE(handle_close_request(h.app));
  EXPECT_FALSE(handle_close_request(h.app));
  EXPECT_FALSE(handle_exit_request(h.app, std::nullopt));
  EXPECT_TRUE(handle_exit_request(h.app, 0));  // an exit with a code is never held
  // Two close requests and the exit without a code each sent an event; the exit with code 0 sent
  // none.
  ASSERT_EQ(h.app.events.size(), 3u);
  for (const auto& [name, payload] : h.app.events) {
    EXPECT_EQ(name, "sync-close-requested");
    EXPECT_EQ(payload, "null");
  }
  EXPECT_EQ(h.ok("quit_app"), "null");
  EXPECT_EQ(h.app.exit_code, 0);
  // Quitting clears the flag itself, so the close request that follows is let through.
  EXPECT_FALSE(SYNC_IN_PROGRESS.load());
  EXPECT_TRUE(handle_close_request(h.app));

  EXPECT_EQ(h.ok("set_sync_in_progress", R"({"active":false})"), "null");
  EXPECT_TRUE(handle_close_request(h.app));
  EXPECT_EQ(h.app.events.size(), 3u);
}

TEST(LifecycleCommands, DevLogAndCancelPendingImport) {
  CommandHarness h;
  EXPECT_EQ(h.ok("dev_log", R"({"line":"hello"})"), "null");
  EXPECT_EQ(h.ok("cancel_pending_import", R"({"importId":"imp-1"})"), "null");
  EXPECT_TRUE(h.state->take_cancelled("imp-1"));
  // Taking a cancelled id uses it up, so the second take finds nothing.
  EXPECT_FALSE(h.state->take_cancelled("imp-1"));
}

TEST(LifecycleCommands, ResetLocalDataLeavesMarkerAndRestarts) {
  CommandHarness h;
  SYNC_IN_PROGRESS = true;
  EXPECT_EQ(h.ok("reset_local_data"), "null");
  // The flag is global and outlives this harness, so it is put back by hand before the checks.
  SYNC_IN_PROGRESS = false;
  EXPECT_TRUE(h.app.restarted);
  EXPECT_TRUE(std::filesystem::exists(reset_marker_path(h.app.data_dir())));
}
