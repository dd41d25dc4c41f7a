/*
 * Keeps the pairing record as the secret of one keychain item. Each operation opens the keychain
 * first and returns that failure before touching the item; the text that save writes through
 * to_json_text is what load parses back with the header's schema.
 */
#include "credentials/device_credentials.h"

#include "support/json_write.h"

namespace tessik::credentials {

std::string to_json_text(const DeviceCredentials& credentials) {
  // An ordered_json keeps insertion order, whereas a plain nlohmann::json would sort the keys and
  // put "token" before "workspaceId".
  nlohmann::ordered_json record;
  record["apiUrl"] = credentials.api_url;
  record["deviceId"] = credentials.device_id;
  record["workspaceId"] = credentials.workspace_id;
  record["token"] = credentials.token;
  return support::json::compact(record);
}

Result<std::optional<DeviceCredentials>> load(platform::Keychain& keychain) {
  TESSIK_TRY(platform::open_keychain(keychain));
  auto stored = keychain.get(kKeychainService, kKeychainAccount);
  if (!stored) return fail("cannot read keychain: {}", stored.error());
  // Absence is a success with an empty optional, so callers must test both the Result and the
  // optional inside it.
  if (!stored->has_value()) return std::optional<DeviceCredentials>{};
  // One sentence whatever the fault: the remedy is the same, pairing again.
  auto record = support::json::read_text<DeviceCredentials>(**stored);
  if (!record) return fail("stored device credentials are corrupt; pair again");
  return std::optional<DeviceCredentials>{std::move(*record)};
}

Status save(platform::Keychain& keychain, const DeviceCredentials& credentials) {
  TESSIK_TRY(platform::open_keychain(keychain));
  if (auto written = keychain.set(kKeychainService, kKeychainAccount, to_json_text(credentials)); !written)
    return fail("cannot write keychain: {}", written.error());
  return {};
}

Status clear(platform::Keychain& keychain) {
  TESSIK_TRY(platform::open_keychain(keychain));
  if (auto removed = keychain.remove(kKeychainService, kKeychainAccount); !removed)
    return fail("cannot clear keychain: {}", removed.error());
  return {};
}

}  // namespace tessik::credentials
