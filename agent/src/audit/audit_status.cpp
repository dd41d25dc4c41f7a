/*
 * Turns a verification result into JSON objects whose keys keep the order they are added in, with
 * the break nested inside the status.
 */
#include "audit/audit_status.h"

namespace tessik::audit {

nlohmann::ordered_json to_json(const AuditTamper& tamper) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["line"] = tamper.line;
  out["reason"] = tamper.reason;
  return out;
}

nlohmann::ordered_json to_json(const AuditStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["entries"] = status.entries;
  out["verified"] = status.verified;
  // No break gives null rather than a missing key, so the object has the same five keys either
  // way.
  out["tamper"] = status.tamper ? to_json(*status.tamper) : nlohmann::ordered_json(nullptr);
  out["lastWriteError"] =
      status.last_write_error ? nlohmann::ordered_json(*status.last_write_error) : nlohmann::ordered_json(nullptr);
  out["headSha256"] = status.head_sha256;
  return out;
}

}  // namespace tessik::audit
