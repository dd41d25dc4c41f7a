/*
 * Reads, writes and deletes secrets in the system keychain. Each operation opens the keychain
 * first and returns early if that fails; a later error gets a prefix that names the operation.
 */
#include "local_router/keys/key_store.h"

namespace tessik::local_router::keys {

std::string keychain_account_for(std::string_view connection_id) {
  return "connection:" + std::string(connection_id);
}

Result<std::optional<Secret>> KeychainStore::get(std::string_view account) {
  TESSIK_TRY(platform::open_keychain(*keychain_));
  auto stored = keychain_->get(kKeychainService, account);
  if (!stored) return fail("cannot read keychain: {}", stored.error());
  // An absent item is a success without a value, so callers can tell it from a keychain that could
  // not be read.
  if (!stored->has_value()) return std::optional<Secret>{};
  return std::optional<Secret>{Secret(std::move(**stored))};
}

Status KeychainStore::set(std::string_view account, const Secret& secret) {
  TESSIK_TRY(platform::open_keychain(*keychain_));
  if (auto written = keychain_->set(kKeychainService, account, secret.expose()); !written)
    return fail("cannot write keychain: {}", written.error());
  return {};
}

Status KeychainStore::remove(std::string_view account) {
  TESSIK_TRY(platform::open_keychain(*keychain_));
  if (auto removed = keychain_->remove(kKeychainService, account); !removed)
    return fail("cannot clear keychain: {}", removed.error());
  return {};
}

}  // namespace tessik::local_router::keys
