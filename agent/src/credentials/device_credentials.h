// What pairing leaves this computer with: the API address it paired with,
// its device and workspace ids and its device token, kept together as one
// keychain item (service "com.tessik.agent", account "device") and never in a
// file. The item's secret is the record as compact JSON, keys in the order
// "apiUrl", "deviceId", "workspaceId", "token".
//
// The three operations block while the keychain works and keep nothing
// between calls; run them on the blocking pool from async code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "support/json_record.h"
#include "support/result.h"

namespace tessik::credentials {

inline constexpr std::string_view kKeychainService = "com.tessik.agent";
inline constexpr std::string_view kKeychainAccount = "device";

struct DeviceCredentials {
  std::string api_url;
  std::string device_id;
  std::string workspace_id;
  std::string token;

  bool operator==(const DeviceCredentials&) const = default;
};

// Keys that the record does not name are ignored, so an item written by a
// later version still loads.
inline auto json_schema(support::json::Tag<DeviceCredentials>) {
  namespace json = support::json;
  return json::record<DeviceCredentials>(
      "DeviceCredentials", {.ignore_unknown = true}, json::field("apiUrl", &DeviceCredentials::api_url),
      json::field("deviceId", &DeviceCredentials::device_id),
      json::field("workspaceId", &DeviceCredentials::workspace_id), json::field("token", &DeviceCredentials::token));
}

// The item's text: compact JSON in the fixed key order.
std::string to_json_text(const DeviceCredentials& credentials);

// Every operation first fails with "keychain unavailable: {}" when the
// keychain cannot be reached at all.

// No value when this computer never paired (or was unpaired). Errors:
//   "cannot read keychain: {}"
//   "stored device credentials are corrupt; pair again" (the item is kept)
Result<std::optional<DeviceCredentials>> load(platform::Keychain& keychain);

// Replaces whatever the item held. Error: "cannot write keychain: {}".
Status save(platform::Keychain& keychain, const DeviceCredentials& credentials);

// Deletes the item; a missing item is no error. Error: "cannot clear keychain: {}".
Status clear(platform::Keychain& keychain);

}  // namespace tessik::credentials
