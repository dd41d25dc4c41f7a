#include "audit/line_scan.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <limits>

#include "support/text.h"

namespace tessik::audit {

namespace {

// Where in an 8-byte word (read in memory order) a byte stops a plain run
// of a string: a quotation mark, a reverse solidus, a control byte or a byte
// of a multi-byte character. Only the lowest flagged byte is exact (a borrow
// may flag bytes above it), which is all that is asked of it.
std::uint64_t special_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) | below_space | (word & kHigh);
}

// Skips the plain bytes of a string sixteen (or eight) at a time; stops at
// the first byte that needs a look of its own, or where fewer than eight are
// left.
const char* skip_plain(const char* at, const char* end) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i reverse_solidus = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Compared as signed bytes, those of multi-byte characters (0x80 and
    // above) are below the space too.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, reverse_solidus)),
                     _mm_cmplt_epi8(bytes, space));
    if (const int mask = _mm_movemask_epi8(special)) return at + std::countr_zero(static_cast<unsigned>(mask));
    at += 16;
  }
#endif
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if (const std::uint64_t special = special_bytes(word)) return at + std::countr_zero(special) / 8;
    at += 8;
  }
  return at;
}

// Whether `size` bytes (at most 16, known when compiled) are equal: two
// overlapping loads of the widest word that fits, instead of a call.
template <std::size_t size>
bool same_bytes(const char* a, const char* b) {
  static_assert(size > 0 && size <= 16);
  using Word = std::conditional_t<size >= 8, std::uint64_t,
                                  std::conditional_t<size >= 4, std::uint32_t,
                                                     std::conditional_t<size >= 2, std::uint16_t, std::uint8_t>>>;
  const auto load = [](const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  return load(a) == load(b) && load(a + size - sizeof(Word)) == load(b + size - sizeof(Word));
}

class Scanner {
 public:
  explicit Scanner(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}

  bool done() const { return at_ == end_; }

  // The literal bytes, exactly. Its length is known when compiled, so the
  // comparison is a few instructions rather than a call.
  template <std::size_t N>
  bool literal(const char (&text)[N]) {
    constexpr std::size_t size = N - 1;
    if (static_cast<std::size_t>(end_ - at_) < size || !same_bytes<size>(at_, text)) return false;
    at_ += size;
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
      if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value)) return false;
    }
    out = value;
    return true;
  }

  // A string literal; `raw` receives the bytes between the quotes as they
  // stand and `escaped` whether any escape occurs in them. Control bytes,
  // malformed escapes, escaped surrogates (valid only in pairs) and malformed
  // UTF-8 are refused.
  [[gnu::always_inline]] bool string(std::string_view& raw, bool& escaped) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* first = ++at_;
    bool wide = false;
    escaped = false;
    for (;;) {
      at_ = skip_plain(at_, end_);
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
        ++at_;  // a plain byte of a tail shorter than a word
      }
    }
    raw = std::string_view(first, static_cast<std::size_t>(at_ - first));
    ++at_;
    return !wide || support::is_utf8(raw);
  }

  // Exactly `text` between quotation marks, then the end of the line after
  // `tail`; `text` must need no escaping.
  bool quoted_then_end(std::string_view text, char tail) {
    if (static_cast<std::size_t>(end_ - at_) != text.size() + 3 || at_[0] != '"' || at_[text.size() + 1] != '"' ||
        at_[text.size() + 2] != tail)
      return false;
    // Word by word: a call to memcmp costs more than the compare.
    std::uint64_t differ = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, at_ + 1 + i, 8);
      std::memcpy(&b, text.data() + i, 8);
      differ |= a ^ b;
    }
    for (; i < text.size(); ++i) differ |= static_cast<unsigned char>(at_[1 + i] ^ text[i]);
    if (differ != 0) return false;
    at_ = end_;
    return true;
  }

  [[gnu::always_inline]] bool any_string() {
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
  switch (name.size()) {
    case 4:
      return same_bytes<4>(name.data(), "done");
    case 5:
      return same_bytes<5>(name.data(), "start");
    case 7:
      return same_bytes<7>(name.data(), "refused");
    case 8:
      return same_bytes<8>(name.data(), "approved");
    default:
      return false;
  }
}

}  // namespace

std::optional<ChainFields> scan_line(std::string_view line, std::string_view known_prev) {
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
  if (!scan.literal(",\"prev\":")) return std::nullopt;
  if (!known_prev.empty() && scan.quoted_then_end(known_prev, '}')) {
    fields.prev = line.substr(line.size() - known_prev.size() - 2, known_prev.size());
    return fields;
  }
  if (!scan.string(raw, escaped) || escaped) return std::nullopt;
  if (!scan.literal("}") || !scan.done()) return std::nullopt;
  fields.prev = raw;
  return fields;
}

}  // namespace tessik::audit
