// Verification of the audit log's hash chain, in one pass over the text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "audit/audit_status.h"

namespace tessik::audit {

// "prev" of the first line, and the head of an empty log.
inline constexpr std::string_view kZeroHash = "0000000000000000000000000000000000000000000000000000000000000000";

// SHA-256 hex of a line's text without its line end.
std::string line_hash(std::string_view line);

// Walks the lines of a file's text: split at each line feed, a carriage
// return right before it dropped with it; a last line without a line feed
// is a line; nothing follows a final line feed.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : rest_(text) {}
  // False when there are no more lines.
  bool next(std::string_view& line);

 private:
  std::string_view rest_;
};

// A chain that holds: how many lines passed and the hash of the last one.
struct VerifiedChain {
  std::uint64_t lines = 0;
  std::string head_sha256 = std::string(kZeroHash);

  bool operator==(const VerifiedChain&) const = default;
};

using Verification = std::variant<VerifiedChain, AuditTamper>;

// Checks every line in order and stops at the first break: a line that is
// not a valid record, a "prev" that is not the previous line's hash, a "seq"
// out of order.
Verification verify_lines(std::string_view text);

// Reads the whole file once and verifies it. A missing file verifies as
// empty; any other read failure is a break at line 0.
Verification verify_file(const std::filesystem::path& path);

}  // namespace tessik::audit
