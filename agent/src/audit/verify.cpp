#include "audit/verify.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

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

namespace {

// Large enough that reads are few, small enough that what a read brings is
// still in the cache when it is scanned and hashed, and few page faults on
// first use.
constexpr std::size_t kBufferBytes = 256 << 10;

}  // namespace

Result<std::optional<support::UniqueFd>> open_log_for_reading(const std::filesystem::path& path) {
  auto opened = TESSIK_TRY(support::open_regular_file(path, support::FinalLink::Refuse));
  if (opened) (void)::posix_fadvise(opened->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return opened;
}

LogLines::LogLines(int fd, std::uint64_t limit)
    : fd_(fd), left_(limit), buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {}

bool LogLines::next(std::string_view& line) {
  if (long_line_open_) pass_long_line(nullptr);
  for (;;) {
    const char* first = buffer_.get() + begin_;
    const std::size_t held = end_ - begin_;
    const auto* feed = static_cast<const char*>(std::memchr(first, '\n', held));
    const std::size_t length = feed ? static_cast<std::size_t>(feed - first) : held;
    if (length > kMaxLineBytes) {
      // Only its start is shown; the rest is passed over, not gathered.
      line = std::string_view(first, kMaxLineBytes + 1);
      long_line_open_ = true;
      return true;
    }
    if (feed) {
      begin_ += length + 1;
      line = std::string_view(first, length > 0 && first[length - 1] == '\r' ? length - 1 : length);
      last_line_ended_ = true;
      return true;
    }
    if (!fill()) {
      if (error_ || begin_ == end_) return false;
      // The last line, without its line feed.
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = end_;
      last_line_ended_ = false;
      return true;
    }
  }
}

void LogLines::pass_long_line(support::Sha256Stream* hash) {
  // A carriage return at the end of a piece is held back until the next
  // byte shows whether it ends the line.
  bool held_return = false;
  for (;;) {
    const char* first = buffer_.get() + begin_;
    const std::size_t held = end_ - begin_;
    const auto* feed = static_cast<const char*>(std::memchr(first, '\n', held));
    std::size_t length = feed ? static_cast<std::size_t>(feed - first) : held;
    if (hash) {
      if (held_return && length > 0) hash->update("\r");
      held_return = length > 0 ? first[length - 1] == '\r' : held_return;
      hash->update(std::string_view(first, held_return && length > 0 ? length - 1 : length));
    }
    if (feed) {
      begin_ += length + 1;
      last_line_ended_ = true;
      break;
    }
    begin_ = end_;
    if (!fill()) {
      last_line_ended_ = false;
      break;
    }
  }
  long_line_open_ = false;
}

std::string LogLines::hash_long_line() {
  support::Sha256Stream hash;
  pass_long_line(&hash);
  return hash.finish_hex();
}

bool LogLines::fill() {
  if (at_end_) return false;
  const std::size_t kept = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
    begin_ = 0;
    end_ = kept;
  }
  // What is kept is at most one line within the limit, so there is always
  // room behind it.
  static_assert(kBufferBytes > kMaxLineBytes + 1);
  for (;;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes - end_, left_));
    if (want == 0) break;
    const ssize_t n = ::read(fd_, buffer_.get() + end_, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = support::system_error_text(errno);
      break;
    }
    if (n == 0) break;
    end_ += static_cast<std::size_t>(n);
    left_ -= static_cast<std::uint64_t>(n);
    return true;
  }
  at_end_ = true;
  return false;
}

namespace {

// The two hex digits of every byte, so a head costs 32 copies.
constexpr auto kHexPairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {digits[i >> 4], digits[i & 0xf]};
  return pairs;
}();

// The chain check, one line at a time: one hashing context for every line,
// the head kept as hex in place, and a record built only for lines the
// scanner cannot read. So a line costs its hashing and a scan of its bytes,
// and nothing is allocated for it.
class ChainCheck {
 public:
  ChainCheck() { kZeroHash.copy(head_, sizeof head_); }

  // The break this line makes, if any.
  std::optional<AuditTamper> add(std::string_view line) {
    const std::uint64_t number = count_ + 1;
    if (line.size() > kMaxLineBytes)
      return AuditTamper{number,
                         fmt::format("line is not a valid audit record: the line is longer than {} bytes", kMaxLineBytes)};
    auto fields = scan_line(line, head());
    if (!fields) {
      auto read = support::json::read_text<AuditRecord>(line);
      if (!read) return AuditTamper{number, "line is not a valid audit record: " + read.error()};
      record_ = std::move(*read);
      fields = ChainFields{record_.seq, record_.prev};
    }
    if (!is_head(fields->prev))
      return AuditTamper{number,
                         "previous-line hash does not match; an earlier line was changed, removed or reordered"};
    if (fields->seq != count_)
      return AuditTamper{number, fmt::format("sequence number {} where {} was expected", fields->seq, count_)};
    hasher_.update(line);
    const auto digest = hasher_.finish();
    for (std::size_t i = 0; i < digest.size(); ++i) std::memcpy(head_ + 2 * i, kHexPairs[digest[i]].data(), 2);
    count_ = number;
    return std::nullopt;
  }

  VerifiedChain result() const { return VerifiedChain{count_, std::string(head())}; }

 private:
  std::string_view head() const { return {head_, sizeof head_}; }
  // The same as comparing with head(), without a call for every line.
  bool is_head(std::string_view prev) const {
    if (prev.size() != sizeof head_) return false;
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < sizeof head_; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, prev.data() + i, 8);
      std::memcpy(&b, head_ + i, 8);
      differ |= a ^ b;
    }
    return differ == 0;
  }

  support::Sha256Stream hasher_;
  char head_[64];
  std::uint64_t count_ = 0;
  AuditRecord record_;  // what the record reader made of a line the scanner left to it
};

}  // namespace

Verification verify_lines(std::string_view text) {
  ChainCheck chain;
  LineSplitter lines(text);
  std::string_view line;
  while (lines.next(line))
    if (auto tamper = chain.add(line)) return std::move(*tamper);
  return chain.result();
}

Verification verify_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto opened = open_log_for_reading(path);
  if (!opened) return AuditTamper{0, "cannot read the audit log: " + opened.error()};
  if (!*opened) return VerifiedChain{};
  ChainCheck chain;
  LogLines lines((*opened)->get(), limit);
  std::string_view line;
  while (lines.next(line))
    if (auto tamper = chain.add(line)) return std::move(*tamper);
  if (lines.error()) return AuditTamper{0, "cannot read the audit log: " + *lines.error()};
  return chain.result();
}

}  // namespace tessik::audit
