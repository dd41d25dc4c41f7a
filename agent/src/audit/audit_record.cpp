#include "audit/audit_record.h"

#include "support/json_write.h"

namespace tessik::audit {

std::string_view risk_text(std::optional<tools::Risk> risk) { return risk ? tools::json_name(*risk) : "unknown"; }

nlohmann::ordered_json to_json(const AuditRecord& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["seq"] = record.seq;
  out["atMs"] = record.at_ms;
  out["phase"] = support::json::variant_name(record.phase);
  out["source"] = record.source;
  out["callId"] = record.call_id;
  out["tool"] = record.tool;
  out["risk"] = record.risk;
  out["ok"] = record.ok ? nlohmann::ordered_json(*record.ok) : nullptr;
  out["detail"] = record.detail;
  out["argsSha256"] = record.args_sha256;
  out["prev"] = record.prev;
  return out;
}

std::string to_line(const AuditRecord& record) { return support::json::compact(to_json(record)); }

}  // namespace tessik::audit
