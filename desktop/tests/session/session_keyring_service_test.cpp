// The web session against a real Secret Service. scripts/test runs these
// inside scripts/with-keyring, which provides a throw-away gnome-keyring and
// sets TESSIK_REQUIRE_KEYRING=1; anywhere else they skip, so that a plain
// ctest run never writes into the user's own keyring.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/session/session_store.h"
#include "platform/linux/secret_service_keychain.h"

namespace tessik::desktop::session {
namespace {

class KeyringIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TESSIK_REQUIRE_KEYRING"))
      GTEST_SKIP() << "runs only inside scripts/with-keyring, which provides a throw-away keyring";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "scripts/with-keyring gave no session bus";
  }

  // What secret-tool, another client of the service, finds for the item.
  static std::string secret_tool_lookup() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen("/usr/bin/secret-tool lookup service com.tessik.desktop account session", "r"), ::pclose);
    std::string out;
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe.get())) out += buf;
    return out;
  }

  tessik::platform::SecretServiceKeychain keychain;
};

TEST_F(KeyringIntegration, WebSessionRoundTrip) {
  ASSERT_TRUE(clear(keychain));
  EXPECT_EQ(*load(keychain), std::nullopt);

  const std::string session = " {\"user\": \"Zoë\",\n  \"refreshToken\": \"r-1\", \"scopes\": [1, 2]} ";
  ASSERT_TRUE(save(keychain, session));
  EXPECT_EQ(*load(keychain), session);
  EXPECT_EQ(secret_tool_lookup(), session);

  ASSERT_TRUE(save(keychain, "{}"));  // replaces, never merges
  EXPECT_EQ(*load(keychain), "{}");

  ASSERT_TRUE(clear(keychain));
  ASSERT_TRUE(clear(keychain));
  EXPECT_EQ(*load(keychain), std::nullopt);
}

}  // namespace
}  // namespace tessik::desktop::session
