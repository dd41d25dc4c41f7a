// The records of the cloud service's device API. Replies are read strictly
// but tolerantly of growth: keys a record does not name are ignored, while a
// missing key, a value of the wrong type, a number out of range or a key
// given twice makes the whole reply undecodable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/json_record.h"
#include "support/result.h"

namespace tessik::client {

// The answer to a pairing start.
struct PairingStart {
  std::string user_code;    // shown to the user, who approves this computer with it
  std::string pairing_id;   // names the pairing in the poll path
  std::string poll_secret;  // sent back in every poll body
  std::string expires_at;   // as the service writes it; passed on unchanged
};

inline auto json_schema(support::json::Tag<PairingStart>) {
  namespace json = support::json;
  return json::record<PairingStart>(
      "PairingStart", {.ignore_unknown = true}, json::field("userCode", &PairingStart::user_code),
      json::field("pairingId", &PairingStart::pairing_id), json::field("pollSecret", &PairingStart::poll_secret),
      json::field("expiresAt", &PairingStart::expires_at));
}

// What the service issued when the user approved the pairing.
struct ApprovedDevice {
  std::string device_id;
  std::string workspace_id;
  std::string device_token;
};

inline auto json_schema(support::json::Tag<ApprovedDevice>) {
  namespace json = support::json;
  return json::record<ApprovedDevice>("ApprovedDevice", {.ignore_unknown = true},
                                      json::field("deviceId", &ApprovedDevice::device_id),
                                      json::field("workspaceId", &ApprovedDevice::workspace_id),
                                      json::field("deviceToken", &ApprovedDevice::device_token));
}

// The answer to a pairing poll, chosen by its "status" key.
struct PairingPoll {
  enum class Status { Pending, Expired, Consumed, Approved };
  Status status = Status::Pending;
  std::optional<ApprovedDevice> approved;  // present exactly for Approved
};

// "status" must be "pending", "expired", "consumed" or "approved"; the last
// needs "deviceId", "workspaceId" and "deviceToken" beside it.
support::json::Check json_read(const support::json::Node& node, PairingPoll& out);

// One element of the claim reply: a tool call addressed to this computer.
struct DeviceToolCall {
  std::string id;  // used in the image and result paths
  std::string tool;
  std::string risk;  // the cloud's statement, passed on unchanged
  nlohmann::json args;
};

inline auto json_schema(support::json::Tag<DeviceToolCall>) {
  namespace json = support::json;
  return json::record<DeviceToolCall>(
      "DeviceToolCall", {.ignore_unknown = true}, json::field("id", &DeviceToolCall::id),
      json::field("tool", &DeviceToolCall::tool), json::field("risk", &DeviceToolCall::risk),
      json::field("args", &DeviceToolCall::args));
}

// One call waiting for the user's decision in the cloud.
struct PendingApproval {
  std::string id;  // used in the decision path
  std::string tool;
  std::string risk;
  nlohmann::json args;
  std::optional<std::string> expires_at;  // absent or null: no expiry
};

inline auto json_schema(support::json::Tag<PendingApproval>) {
  namespace json = support::json;
  return json::record<PendingApproval>(
      "PendingApproval", {.ignore_unknown = true}, json::field("id", &PendingApproval::id),
      json::field("tool", &PendingApproval::tool), json::field("risk", &PendingApproval::risk),
      json::field("args", &PendingApproval::args), json::field("expiresAt", &PendingApproval::expires_at));
}

// {"id","tool","risk","args","expiresAt"} in that order, "expiresAt" null
// when there is none: the form the pages receive.
nlohmann::ordered_json to_json(const PendingApproval& approval);

// The answer to a screenshot upload.
struct StoredImage {
  std::string image_id;
  std::string media_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t byte_size = 0;
};

inline auto json_schema(support::json::Tag<StoredImage>) {
  namespace json = support::json;
  return json::record<StoredImage>(
      "StoredImage", {.ignore_unknown = true}, json::field("imageId", &StoredImage::image_id),
      json::field("mediaType", &StoredImage::media_type), json::field("width", &StoredImage::width),
      json::field("height", &StoredImage::height), json::field("byteSize", &StoredImage::byte_size));
}

}  // namespace tessik::client
