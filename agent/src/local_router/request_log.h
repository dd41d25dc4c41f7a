// How the router accounts for each finished chat request: a plain record of
// it, the audit line it makes, and the interface that stores it (the tool
// runtime writes that line).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "audit/audit_log.h"
#include "audit/audit_record.h"
#include "support/result.h"

namespace tessik::local_router {

// One finished router request.
struct RequestRecord {
  std::optional<std::uint64_t> input_tokens{};   // absent when no count is known
  std::optional<std::uint64_t> output_tokens{};  // absent when no count is known
  std::string id{};
  std::string model{};
  std::string backend{};
  std::string route{};      // the request path
  std::uint64_t at_ms = 0;  // wall-clock start, milliseconds since the Unix epoch
  std::uint64_t attempts = 0;
  std::uint64_t ms = 0;                // how long the request took
  std::optional<std::string> ended{};  // why it ended early ("client_closed", ...)
  std::uint16_t status = 0;            // HTTP status of the response

  // "/v1/messages model=auto backend=- status=0 attempts=0 in=? out=? ms=900 ended=client_closed"
  std::string detail() const;
};

// The request as a "done" line of the "local-router" (tool "router_request",
// risk "read"): ok when the status is below 400 and it did not end early.
audit::AuditEntry audit_entry(const RequestRecord& record);

class RequestLog {
 public:
  virtual ~RequestLog() = default;
  // Called once per finished request, possibly from many tasks at once; the
  // implementation guards its own state.
  virtual Status record(const RequestRecord& record) = 0;
  // Several finished requests at once, in order. A log that stores them in
  // one write does so all or nothing; this default records them one by one
  // and gives the first failure, if any.
  virtual Status record_batch(std::span<const RequestRecord> records);
};

// Finished requests as consecutive audit lines, in one write (see
// AuditLog::append_batch).
Status append_requests(audit::AuditLog& log, std::span<const RequestRecord> records);

// A request log that writes straight into an audit log of its own, for a
// router that runs without the tool runtime.
class AuditRequestLog final : public RequestLog {
 public:
  explicit AuditRequestLog(audit::AuditLog log) : log_(std::move(log)) {}
  Status record(const RequestRecord& record) override { return log_.append(audit_entry(record)); }
  Status record_batch(std::span<const RequestRecord> records) override { return append_requests(log_, records); }

 private:
  audit::AuditLog log_;
};

}  // namespace tessik::local_router
