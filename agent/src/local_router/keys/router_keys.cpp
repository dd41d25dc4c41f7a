/*
 * Makes, checks and compares the router's keys on top of a SecretStore. A stored key passes its
 * form check before it is handed on, and a new local key is returned once it has been stored.
 */
#include "local_router/keys/router_keys.h"

#include "support/crypto.h"
#include "support/text.h"

namespace tessik::local_router::keys {

Result<Secret> generate_local_key(const RandomSource& random) {
  constexpr std::size_t kKeyBytes = 32;
  auto bytes = random(kKeyBytes);
  if (!bytes) return fail("cannot generate a key: {}", bytes.error());
  // Fewer bytes would give a key that is_local_key_form refuses: 32 bytes make 64 hex digits, and
  // the 13 of the prefix bring them to 77.
  if (bytes->size() != kKeyBytes)
    return fail("cannot generate a key: the random source gave {} bytes of {}", bytes->size(), kKeyBytes);
  return Secret(std::string(kLocalKeyPrefix) +
                support::to_hex(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

bool is_local_key_form(std::string_view text) {
  if (text.size() != kLocalKeyLength || text.substr(0, kLocalKeyPrefix.size()) != kLocalKeyPrefix) return false;
  for (char c : text.substr(kLocalKeyPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Status validate_api_key(const Secret& key) {
  const auto& text = key.expose();
  bool ok = text.size() >= 8 && text.size() <= 512;
  for (char c : text)
    if (c < '!' || c > '~') ok = false;
  if (!ok) return fail("API key must be 8-512 visible characters without spaces");
  return {};
}

std::string last_four(const Secret& key) {
  const auto& text = key.expose();
  // Text that is not UTF-8 has no characters to count, so its last four bytes are taken.
  if (!support::is_utf8(text)) return text.size() <= 4 ? text : text.substr(text.size() - 4);
  const auto chars = support::count_chars(text);
  if (chars <= 4) return text;
  std::size_t pos = 0;
  // Steps over all but four characters: with 10, it skips 6.
  for (std::size_t i = 0; i < chars - 4; ++i) support::next_char(text, pos);
  return text.substr(pos);
}

Result<std::optional<Secret>> read_local_key(SecretStore& store) {
  auto stored = TESSIK_TRY(store.get(kLocalKeyAccount));
  if (stored && !is_local_key_form(stored->expose())) return std::optional<Secret>{};
  return stored;
}

Result<LocalKey> read_or_create_local_key(SecretStore& store, const RandomSource& random) {
  auto stored = TESSIK_TRY(read_local_key(store));
  if (stored) return LocalKey{std::move(*stored), false};
  auto key = TESSIK_TRY(generate_local_key(random));
  TESSIK_TRY(store.set(kLocalKeyAccount, key));
  return LocalKey{std::move(key), true};
}

Result<std::optional<Secret>> read_connection_key(SecretStore& store, std::string_view connection_id) {
  auto stored = TESSIK_TRY(store.get(keychain_account_for(connection_id)));
  // An absent key is no error here and goes back as no value.
  if (stored && !validate_api_key(*stored))
    return fail("its key in the keychain is not a valid API key (8-512 visible characters without spaces)");
  return stored;
}

bool local_key_matches(const Secret& local_key, std::string_view presented) {
  const auto expected = support::sha256(local_key.expose());
  const auto given = support::sha256(presented);
  const bool equal = support::constant_time_equal(
      std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()),
      std::string_view(reinterpret_cast<const char*>(given.data()), given.size()));
  // An empty local key and an empty presented text have equal hashes; the form check still makes
  // that false.
  return equal && is_local_key_form(local_key.expose());
}

}  // namespace tessik::local_router::keys
