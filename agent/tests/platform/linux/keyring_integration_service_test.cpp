// Runs against a real Secret Service. scripts/test starts a throw-away
// gnome-keyring for it through scripts/with-keyring, which also sets
// TESSIK_REQUIRE_KEYRING=1; anywhere else these tests skip, so that a plain
// ctest run never writes into the user's own keyring.
//   scripts/with-keyring build/agent/agent_service_tests --gtest_filter='KeyringIntegration.*'
#include "platform/linux/secret_service_keychain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "credentials/device_credentials.h"
#include "local_router/keys/key_store.h"
#include "local_router/keys/router_keys.h"

namespace tessik::platform {
namespace {

using local_router::keys::KeychainStore;
using local_router::keys::Secret;

class KeyringIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const bool required = std::getenv("TESSIK_REQUIRE_KEYRING") != nullptr;
    if (!required) {
      if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus, so no Secret Service";
      GTEST_SKIP() << "runs only inside scripts/with-keyring, which provides a throw-away keyring";
    }
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "scripts/with-keyring gave no session bus";
  }

  // What secret-tool, a separate client of the service, finds for the item.
  static std::string secret_tool_lookup(const std::string& service, const std::string& account) {
    const std::string command = "/usr/bin/secret-tool lookup service '" + service + "' account '" + account + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe.get())) out += buf;
    return out;
  }

  std::shared_ptr<SecretServiceKeychain> keychain = std::make_shared<SecretServiceKeychain>();
  KeychainStore store{keychain};
};

TEST_F(KeyringIntegration, RouterKeysRoundTrip) {
  namespace keys = local_router::keys;
  ASSERT_TRUE(store.remove("local-key"));

  // The local key is made on first use and found by other clients of the service.
  auto made = keys::read_or_create_local_key(store);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(secret_tool_lookup("com.tessik.agent.router", "local-key"), made->key.expose());
  auto again = keys::read_or_create_local_key(store);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key.expose(), made->key.expose());

  // Values are kept byte for byte, non-ASCII ones included.
  const std::string account = keys::keychain_account_for("conn-0a1b2c3d");
  const std::string unicode = "cl\u00e9-\u00fcn\u00efc\u00f8d\u00e9-\u2603-\U0001F511";
  ASSERT_TRUE(store.set(account, Secret(unicode)));
  auto stored = store.get(account);
  ASSERT_TRUE(stored && *stored) << (stored ? "missing" : stored.error());
  EXPECT_EQ((*stored)->expose(), unicode);
  // Such a value never makes it into a request header.
  EXPECT_FALSE(keys::read_connection_key(store, "conn-0a1b2c3d"));

  // Replacing keeps one item with the new value.
  ASSERT_TRUE(store.set(account, Secret("sk-second-key-123456")));
  auto replaced = keys::read_connection_key(store, "conn-0a1b2c3d");
  ASSERT_TRUE(replaced && *replaced) << (replaced ? "missing" : replaced.error());
  EXPECT_EQ((*replaced)->expose(), "sk-second-key-123456");
  EXPECT_EQ(secret_tool_lookup("com.tessik.agent.router", account), "sk-second-key-123456");

  // Items are told apart by service as well as account.
  auto elsewhere = keychain->get("com.tessik.other", "local-key");
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_FALSE(elsewhere->has_value());

  // Deleting, and deleting what is already gone.
  ASSERT_TRUE(store.remove(account));
  auto gone = store.get(account);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(store.remove(account));
  ASSERT_TRUE(store.remove("local-key"));
  EXPECT_EQ(secret_tool_lookup("com.tessik.agent.router", "local-key"), "");
}

TEST_F(KeyringIntegration, DeviceCredentialsRoundTrip) {
  namespace credentials = tessik::credentials;
  ASSERT_TRUE(credentials::clear(*keychain));
  auto nothing = credentials::load(*keychain);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(nothing->has_value());

  const credentials::DeviceCredentials paired{"https://cl\u00f6ud.example/api", "ger\u00e4t-\u2603",
                                              "\u00e9quipe-\U0001F511", "jeton-\u00fc\u00f1\u00ee-\u20ac"};
  ASSERT_TRUE(credentials::save(*keychain, paired));
  auto loaded = credentials::load(*keychain);
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "missing" : loaded.error());
  EXPECT_EQ(**loaded, paired);
  // Another client of the service finds the record under the fixed names.
  EXPECT_EQ(secret_tool_lookup("com.tessik.agent", "device"), credentials::to_json_text(paired));

  // A second save replaces the one item.
  credentials::DeviceCredentials again = paired;
  again.token = "jeton-2";
  ASSERT_TRUE(credentials::save(*keychain, again));
  EXPECT_EQ(secret_tool_lookup("com.tessik.agent", "device"), credentials::to_json_text(again));

  ASSERT_TRUE(credentials::clear(*keychain));
  auto gone = credentials::load(*keychain);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(secret_tool_lookup("com.tessik.agent", "device"), "");
  EXPECT_TRUE(credentials::clear(*keychain));
}

}  // namespace
}  // namespace tessik::platform
