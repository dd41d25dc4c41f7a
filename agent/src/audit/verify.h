// Verification of the audit log's hash chain, in one pass over the text, and
// the reading of the log file line by line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audit/audit_status.h"
#include "support/crypto.h"
#include "support/result.h"
#include "support/unique_fd.h"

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

// The longest line the log holds. A record whose texts are cut to their
// limits takes a few kilobytes even with every character escaped at its
// widest; a longer line is none this log wrote (bytes of another program,
// or a torn write), and it is an invalid line, never read whole.
inline constexpr std::size_t kMaxLineBytes = 64 << 10;

// The log file read line by line. The log grows by a line for every tool
// call and router request and is never rotated, so it is read in pieces
// into one buffer used again and again, never held whole: memory stays at
// the buffer however long the log or any of its lines is.

// Opens the log for reading (`support::open_regular_file`): a regular file
// only, never blocking, and never through a symbolic link at its name (the
// log would be read from, and written to, whatever file the link names); a
// missing file gives no descriptor.
Result<std::optional<support::UniqueFd>> open_log_for_reading(const std::filesystem::path& path);

// The lines of the first `limit` bytes of an open file, split as
// `LineSplitter` splits a text.
class LogLines {
 public:
  explicit LogLines(int fd, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

  // The next line, valid until the next call; false at the end or when the
  // file cannot be read (see `error`). A line longer than kMaxLineBytes
  // comes as its first kMaxLineBytes + 1 bytes, with `too_long()`; the rest
  // of it is passed over by the next call.
  bool next(std::string_view& line);

  // Whether the line `next` gave is longer than kMaxLineBytes.
  bool too_long() const { return long_line_open_; }
  // For a line that is `too_long()`: reads it through to its end now and
  // returns its `line_hash`, as the line reads once ended (a carriage
  // return at its end is left out, also where the text ends without a line
  // feed). Nothing of it is kept.
  std::string hash_long_line();

  // The system's text of a failed read.
  const std::optional<std::string>& error() const { return error_; }
  // Whether the last line passed ended with a line feed; false for a last
  // line that the end of the text cut (a torn line, or the limit).
  bool last_line_ended() const { return last_line_ended_; }

 private:
  // Moves what is left to the front and reads more behind it; false when
  // nothing more came.
  bool fill();
  // Passes over the rest of a long line, up to and with its line feed,
  // giving its bytes to `hash` when there is one.
  void pass_long_line(support::Sha256Stream* hash);

  int fd_;
  std::uint64_t left_;  // bytes that may still be read
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // the first byte not yet passed
  std::size_t end_ = 0;    // past the last byte read
  bool at_end_ = false;
  bool last_line_ended_ = true;
  // A line over the limit starts at `begin_` and is not yet passed.
  bool long_line_open_ = false;
  std::optional<std::string> error_;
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

// Reads the file once, in pieces, and verifies it: its first `limit` bytes
// only, when given. A missing file verifies as empty; any other read failure
// is a break at line 0.
Verification verify_file(const std::filesystem::path& path,
                         std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

}  // namespace tessik::audit
