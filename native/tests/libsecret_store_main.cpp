// The libsecret store against a real Secret Service: run under its own D-Bus
// session with gnome-keyring-daemon (see CMakeLists.txt). Exit code 77 (skip)
// when no Secret Service answers.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "secure_storage/libsecret_store.hpp"

using namespace corvana;

namespace {

bool service_answers() {
  LibsecretStore store;
  return store.get("api_key_probe").has_value();
}

}  // namespace

TEST(LibsecretStore, SetGetReplaceDelete) {
  LibsecretStore store;
  EXPECT_EQ(store.unlock(false), models::SecureStorageStatus::Unlocked);
  EXPECT_EQ(store.unlock(true), models::SecureStorageStatus::Unlocked);

  auto absent = store.get("api_key_openai");
  ASSERT_TRUE(absent) << absent.error().display();
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store.set("api_key_openai", "sk-first"));
  ASSERT_TRUE(store.set("api_key_openai", "sk-second"));
  EXPECT_EQ(*store.get("api_key_openai"), std::optional<std::string>("sk-second"));

  // Keys stay apart.
  ASSERT_TRUE(store.set("api_key_gemini", "g-key"));
  EXPECT_EQ(*store.get("api_key_gemini"), std::optional<std::string>("g-key"));
  EXPECT_EQ(*store.get("api_key_openai"), std::optional<std::string>("sk-second"));

  ASSERT_TRUE(store.remove("api_key_openai"));
  EXPECT_EQ(*store.get("api_key_openai"), std::nullopt);
  ASSERT_TRUE(store.remove("api_key_openai"));  // removing nothing succeeds
  EXPECT_EQ(*store.get("api_key_gemini"), std::optional<std::string>("g-key"));
  ASSERT_TRUE(store.remove("api_key_gemini"));
}

TEST(LibsecretStore, ValuesComeBackByteForByte) {
  LibsecretStore store;
  const std::string values[] = {"", "pass phrase ✓ ü", std::string("nul\0inside", 10),
                                std::string(4096, 'x')};
  for (const auto& v : values) {
    ASSERT_TRUE(store.set("sync_e2ee_passphrase_google_drive", v));
    auto got = store.get("sync_e2ee_passphrase_google_drive");
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_TRUE(got->has_value()) << "value of size " << v.size();
    EXPECT_EQ(**got, v);
  }
  ASSERT_TRUE(store.remove("sync_e2ee_passphrase_google_drive"));
}

TEST(LibsecretStore, SecretsOutliveTheStoreObject) {
  {
    LibsecretStore a;
    ASSERT_TRUE(a.set("oauth_refresh_token_onedrive", "1//refresh"));
  }
  LibsecretStore b;
  EXPECT_EQ(*b.get("oauth_refresh_token_onedrive"), std::optional<std::string>("1//refresh"));
  ASSERT_TRUE(b.remove("oauth_refresh_token_onedrive"));
}

// Locks the default collection, as a screen lock or a fresh login leaves it.
bool lock_default_collection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (!service) return false;
  SecretCollection* c = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                         SECRET_COLLECTION_NONE, nullptr, nullptr);
  bool ok = false;
  if (c) {
    GList objects = {c, nullptr, nullptr};
    ok = secret_service_lock_sync(service, &objects, nullptr, nullptr, nullptr) == 1;
    g_object_unref(c);
  }
  g_object_unref(service);
  return ok;
}

// Runs last: the collection stays locked, since no prompt can be shown here.
// An unlock prompt that cannot be answered counts as a refusal.
TEST(LibsecretStore, LockedCollectionIsReportedAsCanceled) {
  LibsecretStore store;
  ASSERT_TRUE(store.set("api_key_custom", "c-key"));
  ASSERT_TRUE(lock_default_collection());
  const std::string locked = "secure storage locked: keychain access was canceled";
  auto got = store.get("api_key_custom");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), locked);
  auto set = store.set("api_key_custom", "other");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display(), locked);
  EXPECT_EQ(store.unlock(false), models::SecureStorageStatus::Canceled);
  EXPECT_EQ(store.unlock(true), models::SecureStorageStatus::Canceled);
  // Another store object, as after a restart, asks again and fails the same way.
  LibsecretStore fresh;
  auto removed = fresh.remove("api_key_custom");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().display(), locked);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!service_answers()) {
    std::fputs("no Secret Service on this session bus: skipped\n", stderr);
    return 77;
  }
  return RUN_ALL_TESTS();
}
