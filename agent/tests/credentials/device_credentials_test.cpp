/*
 * Checks how the device's credentials are kept as one JSON text in the system keychain. Most tests
 * use an in-memory keychain and go through `save`, `load` and `clear`, sometimes reading or
 * planting the raw text to see what is really stored. `load` has three outcomes that callers must
 * tell apart: a record, nothing stored, and an error.
 */
#include "credentials/device_credentials.h"

#include <gtest/gtest.h>

namespace tessik::credentials {
namespace {

using platform::MemoryKeychain;

// The values are in the order API URL, device id, workspace id, token. All four are strings, so
// swapping two would still compile.
const DeviceCredentials kPaired{"https://cloud.example.com", "dev-1", "ws-1", "tok-1"};

// Reads the raw item, bypassing `load`. It unwraps the Result without a check, so use it with a
// keychain whose `get` succeeds; an empty optional means that no item exists.
std::optional<std::string> stored_text(MemoryKeychain& keychain) {
  return *keychain.get(kKeychainService, kKeychainAccount);
}

// A keychain whose every operation fails with the service's own words.
class BrokenKeychain final : public platform::Keychain {
 public:
  Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
    return fail("the collection is locked");
  }
  Status set(std::string_view, std::string_view, std::string_view) override { return fail("the collection is locked"); }
  Status remove(std::string_view, std::string_view) override { return fail("the collection is locked"); }
};

TEST(DeviceCredentials, NeverPairedLoadsNothing) {
  MemoryKeychain keychain;
  // The Result tells whether reading worked and the optional inside it whether anything was
  // stored. Never having paired is a success with an empty optional.
  auto loaded = load(keychain);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
}

TEST(DeviceCredentials, SavedAsCompactJsonInFixedOrderAndLoadedBack) {
  MemoryKeychain keychain;
  const DeviceCredentials unicode{"https://cl\u00f6ud.example/\u2603", "d\u00e9vice-\U0001F511", "w\u00f8rkspace",
                                  "t\u00f6ken \"quoted\""};
  ASSERT_TRUE(save(keychain, unicode));
  // Pins the exact stored text: characters outside ASCII stay as UTF-8 and only the quotes are
  // escaped.
  EXPECT_EQ(stored_text(keychain),
            "{\"apiUrl\":\"https://cl\u00f6ud.example/\u2603\",\"deviceId\":\"d\u00e9vice-\U0001F511\","
            "\"workspaceId\":\"w\u00f8rkspace\",\"token\":\"t\u00f6ken \\\"quoted\\\"\"}");
  auto loaded = load(keychain);
  // The message asks for `error()` only when loading failed; a load that worked but found nothing
  // reports "missing".
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "missing" : loaded.error());
  EXPECT_EQ(**loaded, unicode);
}

TEST(DeviceCredentials, SavingTwiceKeepsTheSecondRecord) {
  MemoryKeychain keychain;
  ASSERT_TRUE(save(keychain, kPaired));
  DeviceCredentials second = kPaired;
  second.token = "tok-2";
  ASSERT_TRUE(save(keychain, second));
  EXPECT_EQ(**load(keychain), second);
}

TEST(DeviceCredentials, AnExtraKeyLoadsAndIsGoneAfterTheNextSave) {
  MemoryKeychain keychain;
  // Plants the text directly, because `save` writes only the four known keys and could not produce
  // "label".
  ASSERT_TRUE(keychain.set(kKeychainService, kKeychainAccount,
                           R"({"apiUrl":"https://a","deviceId":"d","workspaceId":"w","token":"t","label":"x"})"));
  auto loaded = load(keychain);
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "missing" : loaded.error());
  ASSERT_TRUE(save(keychain, **loaded));
  // Loading drops the unknown key, so saving rewrites the item without it.
  EXPECT_EQ(stored_text(keychain), R"({"apiUrl":"https://a","deviceId":"d","workspaceId":"w","token":"t"})");
}

TEST(DeviceCredentials, CorruptItemsAreReportedAndKept) {
  const char* corrupt[] = {
      "not json",
      R"({"apiUrl":"https://a","deviceId":"d","workspaceId":"w"})",                          // no token
      R"({"apiUrl":"https://a","deviceId":"d","workspaceId":"w","token":7})",                // not a text
      R"({"apiUrl":"https://a","deviceId":"d","workspaceId":"w","token":null})",             // null
      R"({"apiUrl":"https://a","deviceId":"d","workspaceId":"w","token":"t","token":"u"})",  // twice
      R"({"apiUrl":"https://a","deviceId":"d","workspaceId":"w","token":"t"} x)",            // text after
      R"(["https://a","d","w","t"])",
  };
  for (const char* text : corrupt) {
    SCOPED_TRACE(text);
    // A new keychain for each text, so no case sees what an earlier one left behind.
    MemoryKeychain keychain;
    ASSERT_TRUE(keychain.set(kKeychainService, kKeychainAccount, text));
    auto loaded = load(keychain);
    ASSERT_FALSE(loaded);
    // All of these cases share one message, which does not quote the stored text and so cannot
    // reveal a token.
    EXPECT_EQ(loaded.error(), "stored device credentials are corrupt; pair again");
    // A failed load must not delete or rewrite the item.
    EXPECT_EQ(stored_text(keychain), text);
  }
}

TEST(DeviceCredentials, ClearRemovesTheItemAndSucceedsWhenNothingIsStored) {
  MemoryKeychain keychain;
  ASSERT_TRUE(save(keychain, kPaired));
  ASSERT_TRUE(clear(keychain));
  EXPECT_FALSE(stored_text(keychain));
  // Clearing an empty keychain is a success, so callers need not check first whether anything is
  // stored.
  EXPECT_TRUE(clear(keychain));
  EXPECT_TRUE(clear(keychain));
}

TEST(DeviceCredentials, KeychainFailuresNameTheOperation) {
  BrokenKeychain keychain;
  auto loaded = load(keychain);
  ASSERT_FALSE(loaded);
  // Each operation puts its own prefix before the keychain's message, so the same cause can be
  // traced to reading, writing or clearing.
  EXPECT_EQ(loaded.error(), "cannot read keychain: the collection is locked");
  auto saved = save(keychain, kPaired);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "cannot write keychain: the collection is locked");
  auto cleared = clear(keychain);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "cannot clear keychain: the collection is locked");
}

}  // namespace
}  // namespace tessik::credentials
