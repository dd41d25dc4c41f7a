/*
 * Reads a pairing poll reply, whose status decides whether device fields are read too, and writes
 * a pending approval as JSON. The reader finds the status member first, then maps its text to the
 * enum.
 */
#include "client/wire_records.h"

namespace tessik::client {

namespace json = support::json;

json::Check json_read(const json::Node& node, PairingPoll& out) {
  if (node.kind != json::Kind::Object) return json::detail::invalid_type(node, "internally tagged enum PairingPoll");
  const json::Node* status = nullptr;
  for (const auto& member : node.members) {
    if (member.key != "status") continue;
    // The scan goes on after a match; stopping there would let a second "status" through.
    if (status) return json::ReadError{"duplicate field `status`", member.key_end};
    status = &member.value;
  }
  if (!status) return json::ReadError{"missing field `status`", node.end};
  if (status->kind != json::Kind::String) return json::detail::invalid_type(*status, "a string");

  // Drops a device left in the object by an earlier read.
  out.approved.reset();
  if (status->text == "pending") {
    out.status = PairingPoll::Status::Pending;
  } else if (status->text == "expired") {
    out.status = PairingPoll::Status::Expired;
  } else if (status->text == "consumed") {
    out.status = PairingPoll::Status::Consumed;
  } else if (status->text == "approved") {
    out.status = PairingPoll::Status::Approved;
    ApprovedDevice device;
    // Reads the whole object again, since the device keys stand beside "status". On failure the
    // status is already Approved with no device, so the record must not be used after an error.
    if (auto e = json::detail::read_into(node, device)) return e;
    out.approved = std::move(device);
  } else {
    return json::ReadError{
        "unknown variant `" + status->text + "`, expected one of `pending`, `expired`, `consumed`, `approved`",
        status->end};
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const PendingApproval& approval) {
  nlohmann::ordered_json out;
  out["id"] = approval.id;
  out["tool"] = approval.tool;
  out["risk"] = approval.risk;
  out["args"] = approval.args;
  // The explicit JSON type makes nullptr a JSON null instead of a string.
  out["expiresAt"] = approval.expires_at ? nlohmann::ordered_json(*approval.expires_at) : nullptr;
  return out;
}

}  // namespace tessik::client
