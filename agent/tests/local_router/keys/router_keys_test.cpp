#include "local_router/keys/router_keys.h"

#include <gtest/gtest.h>

#include <regex>

#include "local_router/new_connection.h"

namespace tessik::local_router::keys {
namespace {

// A keychain that fails every call, to see which sentence each operation gives.
class BrokenKeychain final : public platform::Keychain {
 public:
  Result<std::optional<std::string>> get(std::string_view, std::string_view) override { return fail("locked"); }
  Status set(std::string_view, std::string_view, std::string_view) override { return fail("locked"); }
  Status remove(std::string_view, std::string_view) override { return fail("locked"); }
};

class RouterKeysTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  KeychainStore store{keychain};

  void put(std::string_view account, std::string_view value) {
    ASSERT_TRUE(keychain->set(kKeychainService, account, value));
  }
};

TEST_F(RouterKeysTest, LocalKeysHaveTheRoutersForm) {
  const auto a = *generate_local_key();
  const auto b = *generate_local_key();
  EXPECT_TRUE(std::regex_match(a.expose(), std::regex("sk-tsk-local-[0-9a-f]{64}"))) << a.expose();
  EXPECT_EQ(a.expose().size(), 77u);
  EXPECT_NE(a.expose(), b.expose());
  EXPECT_TRUE(is_local_key_form(a.expose()));

  const std::string hex(64, 'a');
  EXPECT_FALSE(is_local_key_form(""));
  EXPECT_FALSE(is_local_key_form("sk-tsk-local-" + hex.substr(1)));
  EXPECT_FALSE(is_local_key_form("sk-tsk-local-" + hex + "0"));
  EXPECT_FALSE(is_local_key_form("sk-tsk-local-" + std::string(64, 'A')));
  EXPECT_FALSE(is_local_key_form("sk-xyz-local-" + hex));
}

TEST_F(RouterKeysTest, ARandomSourceThatFailsGivesNoKeyAndStoresNothing) {
  struct Case {
    const char* name;
    RandomSource source;
    std::string error;
  };
  const Case cases[] = {
      {"fails", [](std::size_t) -> Result<std::string> { return fail("getrandom: Function not implemented"); },
       "cannot generate a key: getrandom: Function not implemented"},
      {"short", [](std::size_t count) -> Result<std::string> { return std::string(count - 1, '\x7f'); },
       "cannot generate a key: the random source gave 31 bytes of 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generate_local_key(c.source).error(), c.error);
    const auto created = read_or_create_local_key(store, c.source);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), c.error);
    EXPECT_FALSE(*keychain->get("com.tessik.agent.router", "local-key"));
  }
}

TEST_F(RouterKeysTest, LocalKeyIsMadeOnceAndStoredUnderItsAccount) {
  EXPECT_FALSE(*read_local_key(store));
  auto first = read_or_create_local_key(store);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(**keychain->get("com.tessik.agent.router", "local-key"), first->key.expose());

  auto again = read_or_create_local_key(store);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key.expose(), first->key.expose());
}

TEST_F(RouterKeysTest, StoredLocalKeyOfAnotherFormGrantsNothing) {
  for (const std::string& bad :
       std::vector<std::string>{std::string(), std::string("hunter22"), std::string("sk-tsk-local-") + "\r\n"}) {
    put("local-key", bad);
    EXPECT_FALSE(*read_local_key(store)) << bad;
    EXPECT_FALSE(local_key_matches(Secret(bad), bad));
    EXPECT_FALSE(local_key_matches(Secret(bad), ""));
    // The next start replaces it with a proper key.
    auto replaced = read_or_create_local_key(store);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->created);
    EXPECT_TRUE(is_local_key_form(**keychain->get(kKeychainService, kLocalKeyAccount)));
  }
}

TEST_F(RouterKeysTest, LocalKeyMatchesOnlyItself) {
  const auto key = *generate_local_key();
  EXPECT_TRUE(local_key_matches(key, key.expose()));
  EXPECT_FALSE(local_key_matches(key, ""));
  EXPECT_FALSE(local_key_matches(key, key.expose().substr(0, 76)));
  EXPECT_FALSE(local_key_matches(key, key.expose() + " "));
  EXPECT_FALSE(local_key_matches(key, (*generate_local_key()).expose()));
}

TEST_F(RouterKeysTest, ApiKeyForm) {
  const std::string bad = "API key must be 8-512 visible characters without spaces";
  EXPECT_TRUE(validate_api_key(Secret("12345678")));
  EXPECT_TRUE(validate_api_key(Secret(std::string(512, '~'))));
  EXPECT_TRUE(validate_api_key(Secret("!sk-ant-api03-xyz")));
  for (const std::string& key :
       std::vector<std::string>{std::string("1234567"), std::string(513, 'k'), std::string("abcd efgh"),
                                std::string(" abcdefgh"), std::string("abcdefgh "), std::string("abcdefg\u00e9"),
                                std::string("abcdefgh\r\nX-Evil: 1"), std::string("abcd\tefgh"), std::string()})
    EXPECT_EQ(validate_api_key(Secret(key)).error(), bad) << key;
}

TEST_F(RouterKeysTest, ConnectionKeysAreCheckedWhenReadBack) {
  EXPECT_EQ(keychain_account_for("conn-0a1b2c3d"), "connection:conn-0a1b2c3d");
  EXPECT_FALSE(*read_connection_key(store, "conn-1"));

  put("connection:conn-1", "sk-valid-key-123");
  auto key = read_connection_key(store, "conn-1");
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->expose(), "sk-valid-key-123");

  put("connection:conn-2", "sk-valid-key-123\r\nX-Injected: yes");
  EXPECT_EQ(read_connection_key(store, "conn-2").error(),
            "its key in the keychain is not a valid API key (8-512 visible characters without spaces)");
}

TEST_F(RouterKeysTest, StoreRoundTripAndErrors) {
  ASSERT_TRUE(store.set("connection:conn-1", Secret("first-key")));
  ASSERT_TRUE(store.set("connection:conn-1", Secret("second-key")));
  EXPECT_EQ((*store.get("connection:conn-1"))->expose(), "second-key");
  ASSERT_TRUE(store.remove("connection:conn-1"));
  EXPECT_FALSE(*store.get("connection:conn-1"));
  EXPECT_TRUE(store.remove("connection:conn-1"));  // already gone: still fine

  KeychainStore broken(std::make_shared<BrokenKeychain>());
  EXPECT_EQ(broken.get("local-key").error(), "cannot read keychain: locked");
  EXPECT_EQ(broken.set("local-key", Secret("x")).error(), "cannot write keychain: locked");
  EXPECT_EQ(broken.remove("local-key").error(), "cannot clear keychain: locked");
  EXPECT_EQ(read_or_create_local_key(broken).error(), "cannot read keychain: locked");
}

TEST_F(RouterKeysTest, LastFour) {
  EXPECT_EQ(last_four(Secret("abc")), "abc");
  EXPECT_EQ(last_four(Secret("")), "");
  EXPECT_EQ(last_four(Secret("sk-tsk-local-0123456789")), "6789");
  EXPECT_EQ(last_four(Secret("key-\u00e9\u00e8\u00ea\u00eb")), "\u00e9\u00e8\u00ea\u00eb");  // characters, not bytes
}

TEST(RouterNewConnection, ReadsTheKeyFromAStringOnly) {
  auto c = support::json::read_text<NewConnection>(
      R"({"label":"Work","kind":"anthropic","baseUrl":"https://api.example.com","models":["m"],"apiKey":"sk-1234567"})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->api_key.expose(), "sk-1234567");
  EXPECT_TRUE(c->prices.empty());
  EXPECT_FALSE(c->limits.any_set());

  auto number = support::json::read_text<NewConnection>(
      R"({"label":"Work","kind":"anthropic","baseUrl":"https://x","models":["m"],"apiKey":12345678})");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "invalid type: integer `12345678`, expected a string at line 1 column 89");
  auto missing = support::json::read_text<NewConnection>(
      R"({"label":"Work","kind":"anthropic","baseUrl":"https://x","models":["m"]})");
  EXPECT_EQ(missing.error(), "missing field `apiKey` at line 1 column 72");
}

}  // namespace
}  // namespace tessik::local_router::keys
