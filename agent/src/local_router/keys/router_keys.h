// The router's two kinds of key. The local key is the router's own: local
// programs present it on every request; the router makes it, 77 characters
// ("sk-tsk-local-" and 64 lower-case hex digits from 32 random bytes). The
// connection keys are what the user enters for a cloud provider.
//
// A key read back from the keychain is checked before it is used: the local
// key must have the router's own form (an empty or foreign item would
// otherwise let through requests that carry no key at all), and a
// connection key must be visible ASCII, since it goes into a request header.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "local_router/keys/key_store.h"
#include "local_router/keys/secret.h"
#include "support/crypto.h"
#include "support/result.h"

namespace tessik::local_router::keys {

inline constexpr std::string_view kLocalKeyPrefix = "sk-tsk-local-";
inline constexpr std::size_t kLocalKeyLength = 77;

// Where a new local key's bytes come from: `count` bytes, or the source's
// error text. The system's secure generator unless a test gives another.
using RandomSource = std::function<Result<std::string>(std::size_t count)>;

// A new local key, or "cannot generate a key: {}" with the source's error:
// no key is made from a source that failed.
Result<Secret> generate_local_key(const RandomSource& random = support::try_random_bytes);
bool is_local_key_form(std::string_view text);

// 8 to 512 bytes, each from "!" to "~"; not trimmed.
Status validate_api_key(const Secret& key);

// The last four characters, or the whole key when it is shorter.
std::string last_four(const Secret& key);

// The stored local key. An item that is not of the local key's form counts
// as no key: it grants nothing, and the next start replaces it.
Result<std::optional<Secret>> read_local_key(SecretStore& store);

struct LocalKey {
  Secret key;
  bool created = false;
};
// The stored local key, or a new one made and stored when there is none.
Result<LocalKey> read_or_create_local_key(SecretStore& store, const RandomSource& random = support::try_random_bytes);

// A connection's stored key; one that fails `validate_api_key` is an error,
// so it never reaches a header.
Result<std::optional<Secret>> read_connection_key(SecretStore& store, std::string_view connection_id);

// Whether a presented key is the local key. Both are hashed, so the
// comparison takes the same time whatever the lengths; a local key that is
// not of the router's form matches nothing.
bool local_key_matches(const Secret& local_key, std::string_view presented);

}  // namespace tessik::local_router::keys
