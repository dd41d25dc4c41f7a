// Where the router keeps its keys: one keychain item per key, all under the
// service "com.tessik.agent.router". The local key is the account
// "local-key"; each cloud connection's key is "connection:{id}".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local_router/keys/secret.h"
#include "platform/keychain.h"
#include "support/result.h"

namespace tessik::local_router::keys {

inline constexpr std::string_view kKeychainService = "com.tessik.agent.router";
inline constexpr std::string_view kLocalKeyAccount = "local-key";

// "connection:{id}".
std::string keychain_account_for(std::string_view connection_id);

// The key store. Calls block while the keychain works; the manager runs them
// on the blocking pool.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // No value when no item exists.
  virtual Result<std::optional<Secret>> get(std::string_view account) = 0;
  // Creates the item or replaces its password.
  virtual Status set(std::string_view account, const Secret& secret) = 0;
  // Deleting an absent item succeeds.
  virtual Status remove(std::string_view account) = 0;
};

// The application's store, over the system keychain.
class KeychainStore final : public SecretStore {
 public:
  explicit KeychainStore(std::shared_ptr<platform::Keychain> keychain) : keychain_(std::move(keychain)) {}

  Result<std::optional<Secret>> get(std::string_view account) override;
  Status set(std::string_view account, const Secret& secret) override;
  Status remove(std::string_view account) override;

 private:
  std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace tessik::local_router::keys
