/*
 * Writes an audit record as JSON in two separate ways, as an ordered object and as text appended
 * field by field. A new or moved key has to change in both, and in `scan_line`, which otherwise
 * leaves every line to the slower record reader.
 */
#include "audit/audit_record.h"

#include <fmt/format.h>

#include <iterator>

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

void write_line(const AuditRecord& r, std::string& out) {
  using support::json::append_quoted;
  // A doubled brace is fmt's escape for one, so seq 7 at 1000 starts the line with
  // {"seq":7,"atMs":1000,"phase":
  fmt::format_to(std::back_inserter(out), "{{\"seq\":{},\"atMs\":{},\"phase\":", r.seq, r.at_ms);
  append_quoted(support::json::variant_name(r.phase), out);
  out += ",\"source\":";
  append_quoted(r.source, out);
  // `logged_call_ids` searches for the source and call id as one piece of text, so nothing may
  // come between them.
  out += ",\"callId\":";
  append_quoted(r.call_id, out);
  out += ",\"tool\":";
  append_quoted(r.tool, out);
  out += ",\"risk\":";
  append_quoted(r.risk, out);
  out += ",\"ok\":";
  // An outcome of false is written as false; only a missing one becomes null.
  out += r.ok ? (*r.ok ? "true" : "false") : "null";
  out += ",\"detail\":";
  append_quoted(r.detail, out);
  out += ",\"argsSha256\":";
  append_quoted(r.args_sha256, out);
  out += ",\"prev\":";
  append_quoted(r.prev, out);
  out += '}';
}

std::string to_line(const AuditRecord& record) {
  std::string line;
  write_line(record, line);
  return line;
}

}  // namespace tessik::audit
