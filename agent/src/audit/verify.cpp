#include "audit/verify.h"

#include <fmt/format.h>

#include "audit/audit_record.h"
#include "audit/line_scan.h"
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
  // One hashing context for every line, and a record built only for lines
  // the scanner cannot read: the chain costs little more than the hashing.
  support::Sha256Stream hasher;
  std::string head(kZeroHash);
  std::uint64_t count = 0;
  AuditRecord record;  // what the record reader made of a line the scanner left to it
  LineSplitter lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const std::uint64_t number = count + 1;
    auto fields = scan_line(line);
    if (!fields) {
      auto read = support::json::read_text<AuditRecord>(line);
      if (!read) return AuditTamper{number, "line is not a valid audit record: " + read.error()};
      record = std::move(*read);
      fields = ChainFields{record.seq, record.prev};
    }
    if (fields->prev != head)
      return AuditTamper{number,
                         "previous-line hash does not match; an earlier line was changed, removed or reordered"};
    if (fields->seq != count)
      return AuditTamper{number, fmt::format("sequence number {} where {} was expected", fields->seq, count)};
    hasher.update(line);
    const auto digest = hasher.finish();
    head = support::to_hex(digest.data(), digest.size());
    count = number;
  }
  return VerifiedChain{count, std::move(head)};
}

Verification verify_file(const std::filesystem::path& path) {
  auto text = support::read_file_if_exists(path);
  if (!text) return AuditTamper{0, "cannot read the audit log: " + text.error()};
  if (!text->has_value()) return VerifiedChain{};
  return verify_lines(**text);
}

}  // namespace tessik::audit
