// The system keychain: secrets stored under a service and an account name.
// On Linux the Secret Service holds them; tests use MemoryKeychain.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.h"

namespace tessik::platform {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Reaches the keychain, before an item is read, written or removed; the
  // error says why it cannot be used at all (no service to talk to).
  virtual Status open() { return {}; }
  // The stored secret, or no value when there is no such item. Errors carry
  // the keychain's own description.
  virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the item.
  virtual Status set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Removes the item; a missing item is not an error.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

// `keychain.open()` in the words every keychain user reports it with:
// "keychain unavailable: {}".
inline Status open_keychain(Keychain& keychain) {
  if (auto opened = keychain.open(); !opened) return fail("keychain unavailable: {}", opened.error());
  return {};
}

// Keeps secrets in memory only; for tests and for hosts without a keychain.
class MemoryKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status set(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }
  Status remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    items_.erase({std::string(service), std::string(account)});
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace tessik::platform
