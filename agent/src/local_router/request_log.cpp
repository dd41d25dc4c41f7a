/*
 * Turns finished requests into audit entries: detail() renders the text, audit_entry wraps it, and
 * append_requests converts a whole span before handing it to the log in one call.
 */
#include "local_router/request_log.h"

#include <fmt/format.h>

#include <vector>

namespace tessik::local_router {

namespace {

// A known count of zero prints as 0, so it stays distinct from an absent one.
std::string count_or_unknown(const std::optional<std::uint64_t>& count) {
  return count ? std::to_string(*count) : std::string("?");
}

}  // namespace

std::string RequestRecord::detail() const {
  std::string text =
      fmt::format("{} model={} backend={} status={} attempts={} in={} out={} ms={}", route, model, backend, status,
                  attempts, count_or_unknown(input_tokens), count_or_unknown(output_tokens), ms);
  if (ended) text += fmt::format(" ended={}", *ended);
  return text;
}

// Status 0 is below 400 too, so a request that ended before any response is marked not ok only
// through its ended field.
audit::AuditEntry audit_entry(const RequestRecord& record) {
  return audit::AuditEntry{
      .phase = audit::Phase::Done,
      .source = "local-router",
      .call_id = record.id,
      .tool = "router_request",
      .risk = "read",
      .ok = record.status < 400 && !record.ended,
      .detail = record.detail(),
      .args_sha256 = "",
      .at_ms = record.at_ms,
  };
}

Status append_requests(audit::AuditLog& log, std::span<const RequestRecord> records) {
  std::vector<audit::AuditEntry> entries;
  entries.reserve(records.size());
  for (const auto& record : records) entries.push_back(audit_entry(record));
  return log.append_batch(entries);
}

Status RequestLog::record_batch(std::span<const RequestRecord> records) {
  Status first;
  // A failure does not stop the loop: if the second and third of four records fail, all four are
  // still tried and the second's failure is returned.
  for (const auto& one : records)
    if (auto written = record(one); !written && first) first = std::move(written);
  return first;
}

}  // namespace tessik::local_router
