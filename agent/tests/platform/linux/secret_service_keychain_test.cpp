// The keychain with no session bus to reach: every user of it says so with
// "keychain unavailable: {}" rather than blaming the read, write or clear.
// The check runs in a child process of its own: the bus connection is made
// once per process, and the child points it at nothing before the first use.
#include "platform/linux/secret_service_keychain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "credentials/device_credentials.h"
#include "local_router/keys/key_store.h"

namespace tessik::platform {
namespace {

// Exits 0 when every operation gave the sentence, 1 (after saying which did
// not) otherwise.
[[noreturn]] void check_unreachable_keychain() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  auto keychain = std::make_shared<SecretServiceKeychain>();
  local_router::keys::KeychainStore store(keychain);
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"credentials load", credentials::load(*keychain).error()},
      {"credentials save", credentials::save(*keychain, {"https://api.example", "d", "w", "t"}).error()},
      {"credentials clear", credentials::clear(*keychain).error()},
      {"router key get", store.get("local-key").error()},
      {"router key set", store.set("local-key", local_router::keys::Secret("k")).error()},
      {"router key remove", store.remove("local-key").error()},
  };
  bool all = true;
  for (const auto& [operation, error] : errors) {
    if (error.starts_with("keychain unavailable: ") && error.size() > 22) continue;
    std::fprintf(stderr, "%s: %s\n", operation.c_str(), error.c_str());
    all = false;
  }
  std::fflush(stderr);
  std::_Exit(all ? 0 : 1);
}

TEST(SecretServiceKeychainDeathTest, AnUnreachableServiceIsReportedAsUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_unreachable_keychain(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessik::platform
