// Builds audit log texts for the audit tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "audit/audit_record.h"
#include "audit/verify.h"

namespace tessik::audit {

// GoogleTest finds PrintTo through the namespace of the argument's type, so these overloads must
// be in tessik::audit and not in test_lines.
inline void PrintTo(const AuditTamper& tamper, std::ostream* out) {
  *out << "break at line " << tamper.line << ": " << tamper.reason;
}
inline void PrintTo(const VerifiedChain& chain, std::ostream* out) {
  *out << chain.lines << " lines, head " << chain.head_sha256;
}

}  // namespace tessik::audit

namespace tessik::audit::test_lines {

// The number goes into the time, call id and detail, so no two samples give the same line. `prev`
// stays empty until chain() fills it.
inline AuditRecord sample(std::uint64_t seq) {
  return AuditRecord{.seq = seq,
                     .at_ms = 1'700'000'000'000 + seq,
                     .phase = Phase::Done,
                     .source = "ui",
                     .call_id = "call-" + std::to_string(seq),
                     .tool = "ui_type",
                     .risk = "write",
                     .ok = true,
                     .detail = "ok, " + std::to_string(seq) + " characters returned",
                     .args_sha256 = "",
                     .prev = ""};
}

// The records as lines, each "prev" set to the hash of the line before.
inline std::vector<std::string> chain(std::vector<AuditRecord> records) {
  std::vector<std::string> lines;
  // The first record has no line before it and points to kZeroHash. `prev` must be set before
  // to_line, because the hash of a line covers it.
  std::string prev(kZeroHash);
  for (auto& record : records) {
    record.prev = prev;
    lines.push_back(to_line(record));
    prev = line_hash(lines.back());
  }
  return lines;
}

inline std::vector<std::string> chain(std::size_t count) {
  std::vector<AuditRecord> records;
  for (std::size_t i = 0; i < count; ++i) records.push_back(sample(i));
  return chain(std::move(records));
}

// `end` follows the last line too, so the text does not look torn; no lines give an empty text.
inline std::string join(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += end;
  }
  return text;
}

}  // namespace tessik::audit::test_lines
