/*
 * Runs the secret-storage commands and the device-info command by name through a command harness
 * and compares the exact JSON text they answer. A table of command families drives the same checks
 * over the accepted and refused providers, with an in-memory store underneath. The tests keep hold
 * of that store, so between calls they can switch it to declined or failing and look at its
 * entries directly. The device tests leave the store aside and check how the id is kept in the app
 * settings and how a host name becomes a device name.
 */
#include <gtest/gtest.h>

#include <regex>

#include "command_test_support.hpp"
#include "commands/device_commands.hpp"
#include "repositories/app_settings_repository.hpp"
#include "secure_storage/memory_secret_store.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;

namespace {

// Puts the memory store into the application state before a command runs and keeps a second
// pointer to the same object. Commands reach the store through the state; a test changes its mode
// or reads its entries through `store`.
struct SecretHarness : CommandHarness {
  SecretHarness() {
    store = std::make_shared<MemorySecretStore>();
    state->secure_storage = store;
  }
  std::shared_ptr<MemorySecretStore> store;
};

// A null `value_key` leaves the value out, as get, delete and has need. An empty value with a key
// is still sent: args("openai", "apiKey", "") gives {"apiKey":"","provider":"openai"}.
std::string args(const std::string& provider, const char* value_key = nullptr,
                 const std::string& value = "") {
  nlohmann::json j;
  j["provider"] = provider;
  if (value_key) j[value_key] = value;
  return j.dump();
}

// One family of secret commands: its names, the value's argument key and the key prefix.
struct Family {
  const char* set;
  const char* get;
  const char* del;
  const char* has;  // nullptr: the family has no has command
  const char* value_key;
  const char* prefix;
  // Must not be empty: the test of the locked store takes its front().
  std::vector<std::string> accepted;
  // The error text up to the provider's name, trailing space included.
  const char* unknown_text;
};

// Built once, on the first call, so the returned reference stays good between tests.
const std::vector<Family>& families() {
  static const std::vector<Family> f = {
      {"set_api_key",
       "get_api_key",
       "delete_api_key",
       "has_api_key",
       "apiKey",
       "api_key_",
       {"openai", "gemini", "custom", "anthropic", "custom_translation"},
       "unknown vision provider: "},
      {"set_sync_refresh_token",
       "get_sync_refresh_token",
       "delete_sync_refresh_token",
       "has_sync_refresh_token",
       "refreshToken",
       "oauth_refresh_token_",
       {"onedrive", "google_drive"},
       "unknown sync provider: "},
      {"set_sync_e2ee_passphrase",
       "get_sync_e2ee_passphrase",
       "delete_sync_e2ee_passphrase",
       nullptr,
       "passphrase",
       "sync_e2ee_passphrase_",
       {"onedrive", "google_drive"},
       "unknown sync provider: "},
      {"set_sync_oauth_client_secret",
       "get_sync_oauth_client_secret",
       "delete_sync_oauth_client_secret",
       nullptr,
       "clientSecret",
       "oauth_client_secret_",
       {"onedrive", "google_drive"},
       "unknown sync provider: "},
  };
  return f;
}

}  // namespace

TEST(SecureStorageCommands, EveryAcceptedProviderStoresUnderItsKey) {
  SecretHarness h;
  for (const auto& f : families()) {
    for (const auto& p : f.accepted) {
      std::string key = std::string(f.prefix) + p;
      SCOPED_TRACE(key);
      // A secret that was never set answers null and is no error.
      EXPECT_EQ(h.ok(f.get, args(p)), "null");
      if (f.has) {
        EXPECT_EQ(h.ok(f.has, args(p)), "false");
      }
      EXPECT_EQ(h.ok(f.set, args(p, f.value_key, "first")), "null");
      // Overwrites the first value. The quotes show that the store holds the plain characters
      // while the answer carries them escaped.
      EXPECT_EQ(h.ok(f.set, args(p, f.value_key, "sk-\"second\"")), "null");
      EXPECT_EQ(h.store->entries().at(key), "sk-\"second\"");
      EXPECT_EQ(h.ok(f.get, args(p)), R"("sk-\"second\"")");
      if (f.has) {
        EXPECT_EQ(h.ok(f.has, args(p)), "true");
      }
      EXPECT_EQ(h.ok(f.del, args(p)), "null");
      // Deleting an absent secret succeeds as well.
      EXPECT_EQ(h.ok(f.del, args(p)), "null");
      EXPECT_EQ(h.ok(f.get, args(p)), "null");
      if (f.has) {
        EXPECT_EQ(h.ok(f.has, args(p)), "false");
      }
      // An empty secret is a stored secret.
      EXPECT_EQ(h.ok(f.set, args(p, f.value_key, "")), "null");
      EXPECT_EQ(h.ok(f.get, args(p)), R"("")");
      if (f.has) {
        EXPECT_EQ(h.ok(f.has, args(p)), "true");
      }
    }
  }
  // Each provider ends with its empty secret still stored: 5 + 2 + 2 + 2 = 11. Two families
  // sharing a key would make the count smaller.
  EXPECT_EQ(h.store->entries().size(), 11u);
}

// Provider names match exactly: another case, a stray space, an empty name or a provider of the
// other kind is refused.
TEST(SecureStorageCommands, UnknownProvidersAreRefusedBeforeTheStore) {
  SecretHarness h;
  const std::vector<std::string> vision_refused = {"ollama", "Gemini", "openai ", " openai", "", "onedrive"};
  const std::vector<std::string> sync_refused = {"dropbox", "OneDrive", "google_drive ", "", "openai"};
  // Even a store that would fail must not be asked.
  h.store->set_failure("must not be reached");
  for (const auto& f : families()) {
    // The prefix is made a std::string so that the text is compared and not two pointers.
    const auto& refused = std::string(f.prefix) == "api_key_" ? vision_refused : sync_refused;
    for (const auto& p : refused) {
      // dump() adds the JSON quotes around the message. A command that asked the store would
      // answer the failure text set above and not match.
      std::string expected = nlohmann::json("invalid path: " + std::string(f.unknown_text) + p).dump();
      EXPECT_EQ(h.err(f.set, args(p, f.value_key, "v")), expected) << f.set;
      EXPECT_EQ(h.err(f.get, args(p)), expected) << f.get;
      EXPECT_EQ(h.err(f.del, args(p)), expected) << f.del;
      if (f.has) {
        EXPECT_EQ(h.err(f.has, args(p)), expected) << f.has;
      }
    }
  }
  h.store->set_failure(std::nullopt);
  EXPECT_TRUE(h.store->entries().empty());
}

// A declined or failing unlock is still a successful answer whose value is the status, hence ok()
// throughout.
TEST(SecureStorageCommands, UnlockAnswersTheStoreStatus) {
  SecretHarness h;
  EXPECT_EQ(h.ok("unlock_secure_storage"), R"("unlocked")");
  EXPECT_EQ(h.ok("retry_secure_storage_unlock"), R"("unlocked")");
  // Both commands ask the store itself; a remembered status would leave the count below 2.
  EXPECT_EQ(h.store->unlock_calls(), 2);

  h.store->set_declined(true);
  EXPECT_EQ(h.ok("unlock_secure_storage"), R"("canceled")");
  EXPECT_EQ(h.ok("retry_secure_storage_unlock"), R"("canceled")");
  // Cleared so that the failure alone decides the next answers.
  h.store->set_declined(false);

  h.store->set_failure("The name org.freedesktop.secrets was not provided by any .service files");
  EXPECT_EQ(h.ok("unlock_secure_storage"), R"("unavailable")");
  EXPECT_EQ(h.ok("retry_secure_storage_unlock"), R"("unavailable")");
}

TEST(SecureStorageCommands, LockedAndFailingStoreRejectEverySecretCommand) {
  SecretHarness h;
  // Stored while the store still works, under a key that the refused set and delete below also aim
  // at.
  EXPECT_EQ(h.ok("set_api_key", args("openai", "apiKey", "sk-1")), "null");
  struct Mode {
    bool declined;
    std::optional<std::string> failure;
    const char* text;
  };
  const Mode modes[] = {
      {true, std::nullopt, R"("secure storage locked: keychain access was canceled")"},
      {false, "No such secret collection at path: /",
       R"("secure storage error: No such secret collection at path: /")"},
  };
  for (const auto& m : modes) {
    h.store->set_declined(m.declined);
    h.store->set_failure(m.failure);
    for (const auto& f : families()) {
      const std::string& p = f.accepted.front();
      EXPECT_EQ(h.err(f.set, args(p, f.value_key, "new")), m.text) << f.set;
      EXPECT_EQ(h.err(f.get, args(p)), m.text) << f.get;
      EXPECT_EQ(h.err(f.del, args(p)), m.text) << f.del;
      if (f.has) {
        EXPECT_EQ(h.err(f.has, args(p)), m.text) << f.has;
      }
    }
  }
  h.store->set_declined(false);
  h.store->set_failure(std::nullopt);
  // Neither "new" nor the delete got through in either mode.
  EXPECT_EQ(h.ok("get_api_key", args("openai")), R"("sk-1")");
  EXPECT_EQ(h.store->entries().size(), 1u);
}

TEST(SecureStorageCommands, WithoutAStoreSecretsFailAndUnlockIsUnavailable) {
  CommandHarness h;
  h.state->secure_storage.reset();
  EXPECT_EQ(h.err("get_api_key", args("openai")),
            R"("secure storage error: no credential store is available")");
  // The provider is checked before the missing store is noticed, so this error differs from the
  // one above.
  EXPECT_EQ(h.err("get_api_key", args("ollama")), R"("invalid path: unknown vision provider: ollama")");
  EXPECT_EQ(h.ok("unlock_secure_storage"), R"("unavailable")");
}

TEST(DeviceInfo, IdIsStableUntilTheSettingGoes) {
  CommandHarness h;
  auto first = nlohmann::json::parse(h.ok("get_device_info"));
  ASSERT_TRUE(first.is_object());
  // Looked for in the raw text, because the parsed object sorts its keys and would not show the
  // order sent.
  EXPECT_EQ(h.ok("get_device_info").find(R"({"deviceId":)"), 0u);
  std::string id = first["deviceId"];
  // The shape of a random (version 4) UUID: a 4 opens the third group and 8, 9, a or b the fourth.
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(first["os"], "Linux");
  EXPECT_FALSE(std::string(first["deviceName"]).empty());
  EXPECT_EQ(nlohmann::json::parse(h.ok("get_device_info"))["deviceId"], id);

  auto c = h.conn();
  // The star opens the result of the query; the optional inside tells whether the setting exists.
  EXPECT_EQ(*AppSettingsRepository::get(c, "device_id"), std::optional<std::string>(id));
  // Without the setting the next call makes a new id, and the call after it must give that id
  // again, so it was stored.
  ASSERT_TRUE(AppSettingsRepository::remove(c, "device_id"));
  std::string fresh = nlohmann::json::parse(h.ok("get_device_info"))["deviceId"];
  EXPECT_NE(fresh, id);
  EXPECT_EQ(nlohmann::json::parse(h.ok("get_device_info"))["deviceId"], fresh);
}

TEST(DeviceInfo, NameFromTheHostName) {
  struct Case {
    std::optional<std::string> host;
    const char* name;
  };
  const Case cases[] = {
      {"studio", "studio"},
      {"  studio \n", "studio"},
      {"studio.local", "studio"},
      {"studio.local.local", "studio"},
      {"studio.local .local", "studio.local"},
      {"studio.LOCAL", "studio.LOCAL"},
      {"studio.localdomain", "studio.localdomain"},
      {".local", "Linux device"},
      {"", "Linux device"},
      {"   ", "Linux device"},
      {std::nullopt, "Linux device"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::device_name_from_host(c.host, "Linux"), c.name) << (c.host ? *c.host : "<none>");
}
