#include "audit/verify.h"

#include <fmt/format.h>

#include "audit/audit_record.h"
#include "support/crypto.h"
#include "support/files.h"
#include "support/json_record.h"

namespace tessik::audit {

std::string line_hash(std::string_view line) { return support::sha256_hex(line); }

bool LineSplitter::next(std::string_view& line) {
  if (rest_.empty()) return false;
  const auto feed = rest_.find('\n');
  if (feed == std::string_view::npos) {
    line = rest_;
    rest_ = {};
    return true;
  }
  line = rest_.substr(0, feed);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest_.remove_prefix(feed + 1);
  return true;
}

Verification verify_lines(std::string_view text) {
  VerifiedChain chain;
  LineSplitter lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const std::uint64_t number = chain.lines + 1;
    auto record = support::json::read_text<AuditRecord>(line);
    if (!record) return AuditTamper{number, "line is not a valid audit record: " + record.error()};
    if (record->prev != chain.head_sha256)
      return AuditTamper{number,
                         "previous-line hash does not match; an earlier line was changed, removed or reordered"};
    if (record->seq != chain.lines)
      return AuditTamper{number, fmt::format("sequence number {} where {} was expected", record->seq, chain.lines)};
    chain.head_sha256 = line_hash(line);
    chain.lines = number;
  }
  return chain;
}

Verification verify_file(const std::filesystem::path& path) {
  auto text = support::read_file_if_exists(path);
  if (!text) return AuditTamper{0, "cannot read the audit log: " + text.error()};
  if (!text->has_value()) return VerifiedChain{};
  return verify_lines(**text);
}

}  // namespace tessik::audit
