// One line of the audit log, and what a caller hands over to have one written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_record.h"
#include "tools/catalogue.h"

namespace tessik::audit {

enum class Phase { Approved, Refused, Start, Done };

inline auto json_schema(support::json::Tag<Phase>) {
  return support::json::enumeration<Phase>(
      "Phase",
      {{"approved", Phase::Approved}, {"refused", Phase::Refused}, {"start", Phase::Start}, {"done", Phase::Done}});
}

// One line of "audit.jsonl", fields in the order they are written.
struct AuditRecord {
  std::uint64_t seq = 0;  // position in the file from 0; also the chain's count
  std::uint64_t at_ms = 0;
  Phase phase = Phase::Done;
  std::string source{};  // "ui", "cloud", "dictation", "local-router"
  std::string call_id{};
  std::string tool{};
  std::string risk{};  // "read", "write", "destructive" or "unknown"
  std::optional<bool> ok{};
  std::string detail{};
  std::string args_sha256{};  // the call hash; empty where there is no call
  std::string prev{};         // line hash of the line before

  bool operator==(const AuditRecord&) const = default;
};

inline auto json_schema(support::json::Tag<AuditRecord>) {
  namespace json = support::json;
  return json::record<AuditRecord>(
      "AuditRecord", {}, json::field("seq", &AuditRecord::seq), json::field("atMs", &AuditRecord::at_ms),
      json::field("phase", &AuditRecord::phase), json::field("source", &AuditRecord::source),
      json::field("callId", &AuditRecord::call_id), json::field("tool", &AuditRecord::tool),
      json::field("risk", &AuditRecord::risk), json::field("ok", &AuditRecord::ok),
      json::field("detail", &AuditRecord::detail), json::field("argsSha256", &AuditRecord::args_sha256),
      json::field("prev", &AuditRecord::prev));
}

// A record before the log gives it its sequence number and chain hash.
struct AuditEntry {
  Phase phase = Phase::Done;
  std::string source{};
  std::string call_id{};
  std::string tool{};
  std::string risk{};
  std::optional<bool> ok{};
  std::string detail{};
  std::string args_sha256{};
  std::uint64_t at_ms = 0;
};

// The risk as audit lines write it: its lower-case name, or "unknown" for a
// tool outside the catalogue and for entries that are not tool calls.
std::string_view risk_text(std::optional<tools::Risk> risk);

// The record as an object with the keys in line order; "ok" is null when
// there is no outcome.
nlohmann::ordered_json to_json(const AuditRecord& record);

// The record's line without its line feed: compact, keys in fixed order,
// strings escaped as the canonical form escapes them.
std::string to_line(const AuditRecord& record);

// The same line appended to `out`, written straight from the fields (a batch
// writes many): the same bytes as the compact form of `to_json`, which the
// audit tests hold it to.
void write_line(const AuditRecord& record, std::string& out);

}  // namespace tessik::audit
