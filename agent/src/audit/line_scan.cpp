#include "audit/line_scan.h"

#include <limits>

#include "support/text.h"

namespace tessik::audit {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}

  bool done() const { return at_ == end_; }

  // The literal bytes, exactly.
  bool literal(std::string_view text) {
    if (static_cast<std::size_t>(end_ - at_) < text.size() || text.compare(0, text.size(), at_, text.size()) != 0)
      return false;
    at_ += text.size();
    return true;
  }

  // An unsigned integer without sign, fraction, exponent or leading zero that
  // fits 64 bits (the reader takes a larger one as a float and refuses it).
  bool unsigned_integer(std::uint64_t& out) {
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    if (*at_ == '0') {
      ++at_;
      out = 0;
      return at_ == end_ || *at_ < '0' || *at_ > '9';
    }
    std::uint64_t value = 0;
    for (; at_ != end_ && *at_ >= '0' && *at_ <= '9'; ++at_) {
      const auto digit = static_cast<std::uint64_t>(*at_ - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
    }
    out = value;
    return true;
  }

  // A string literal; `raw` receives the bytes between the quotes as they
  // stand and `escaped` whether any escape occurs in them. Control bytes,
  // malformed escapes, escaped surrogates (valid only in pairs) and malformed
  // UTF-8 are refused.
  bool string(std::string_view& raw, bool& escaped) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* first = ++at_;
    bool wide = false;
    escaped = false;
    for (;;) {
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        wide = true;
        ++at_;
      } else if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else {
        ++at_;
      }
    }
    raw = std::string_view(first, static_cast<std::size_t>(at_ - first));
    ++at_;
    return !wide || support::is_utf8(raw);
  }

  bool any_string() {
    std::string_view raw;
    bool escaped = false;
    return string(raw, escaped);
  }

 private:
  // After the reverse solidus.
  bool escape() {
    ++at_;
    if (at_ == end_) return false;
    switch (*at_) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++at_;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    ++at_;
    if (end_ - at_ < 4) return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char h = *at_;
      unsigned digit;
      if (h >= '0' && h <= '9') {
        digit = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        digit = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        digit = static_cast<unsigned>(h - 'A' + 10);
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    return value < 0xD800 || value > 0xDFFF;
  }

  const char* at_;
  const char* end_;
};

bool is_phase(std::string_view name) {
  return name == "done" || name == "start" || name == "approved" || name == "refused";
}

}  // namespace

std::optional<ChainFields> scan_line(std::string_view line) {
  Scanner scan(line);
  ChainFields fields;
  std::uint64_t at_ms = 0;
  std::string_view raw;
  bool escaped = false;
  if (!scan.literal("{\"seq\":") || !scan.unsigned_integer(fields.seq)) return std::nullopt;
  if (!scan.literal(",\"atMs\":") || !scan.unsigned_integer(at_ms)) return std::nullopt;
  if (!scan.literal(",\"phase\":") || !scan.string(raw, escaped) || escaped || !is_phase(raw)) return std::nullopt;
  if (!scan.literal(",\"source\":") || !scan.any_string()) return std::nullopt;
  if (!scan.literal(",\"callId\":") || !scan.any_string()) return std::nullopt;
  if (!scan.literal(",\"tool\":") || !scan.any_string()) return std::nullopt;
  if (!scan.literal(",\"risk\":") || !scan.any_string()) return std::nullopt;
  if (!scan.literal(",\"ok\":") || !(scan.literal("true") || scan.literal("false") || scan.literal("null")))
    return std::nullopt;
  if (!scan.literal(",\"detail\":") || !scan.any_string()) return std::nullopt;
  if (!scan.literal(",\"argsSha256\":") || !scan.any_string()) return std::nullopt;
  if (!scan.literal(",\"prev\":") || !scan.string(raw, escaped) || escaped) return std::nullopt;
  if (!scan.literal("}") || !scan.done()) return std::nullopt;
  fields.prev = raw;
  return fields;
}

}  // namespace tessik::audit
