/*
 * Checks, decodes, measures, trims and case-maps UTF-8 text. Two decoders divide the work:
 * sequence_length tests the bytes, and is_utf8 and decode_utf8_lossy build on it for input that
 * may be malformed, while next_char goes by the lead byte and serves the Unicode trimming and the
 * control-character searches. Nothing is kept between calls. The trimming and cutting functions
 * return views into the caller's text, which must outlive them.
 */
#include "support/text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tessik::support {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `pos`, or 0 when the bytes
// there are not one; `valid_prefix` receives how many bytes form the maximal
// prefix of a valid sequence (at least 1), so lossy decoding can skip them.
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& valid_prefix) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  valid_prefix = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // The second byte's range is narrowed after four lead bytes: E0 and F0 would otherwise admit
  // overlong forms, ED the surrogates, and F4 values above U+10FFFF. C0, C1 and F5 upwards match
  // no branch for the same reasons.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (pos + i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Grows only past accepted bytes: E2 82 41 stops at 41 with a prefix of 2, so the lossy
    // decoder writes one U+FFFD and then reads 41 afresh as "A".
    valid_prefix = i + 1;
  }
  return need;
}

}  // namespace

// Counts the bytes that start a character: C3 A9 E2 82 AC has two, C3 and E2, so the answer is 2.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      // The cut falls on the lead byte of the first character too many, so no sequence is split; a
      // limit of 0 gives an empty view.
      if (seen == max_chars) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

bool is_utf8(std::string_view bytes) {
  std::size_t pos = 0, prefix = 0;
  while (pos < bytes.size()) {
    const std::size_t n = sequence_length(bytes, pos, prefix);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, prefix = 0;
  while (pos < bytes.size()) {
    const std::size_t n = sequence_length(bytes, pos, prefix);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // The prefix is at least 1, so the loop moves on even over a byte that can start nothing.
      pos += prefix;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

// Takes the length from the lead byte: E2 82 AC gives 0x02, 0x02 and 0x2C, joined six bits at a
// time to 0x20AC. `pos` must be below the text's size; it moves by at least one byte and not past
// the end, so callers can loop on it.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (pos + len > text.size()) len = text.size() - pos;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += len;
  return c;
}

// The inverse of next_char. `c` is not checked: surrogates and values above U+10FFFF are the
// caller's to keep out.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  // Digits and signs such as "½" are not Alphabetic, so the number categories are tested as well.
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Works byte by byte on UTF-8 too, as no byte of a multi-byte sequence is below 0x80.
std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_whitespace(next_char(text, next))) break;
    start = next;
  }
  // Going backwards, each step first retreats over continuation bytes to the lead byte, then
  // decodes. The bound at `start` makes text of nothing but white space end as an empty view.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && is_continuation(static_cast<unsigned char>(text[begin]))) --begin;
    std::size_t pos = begin;
    if (!is_unicode_whitespace(next_char(text, pos))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool has_control_char(std::string_view text) {
  bool found = false;
  // for_each_char has no early exit, so the flag carries the first hit through the rest of the
  // text.
  for_each_char(text, [&](char32_t c) { found = found || is_control_char(c); });
  return found;
}

std::optional<FoundChar> first_control_or_break(std::string_view text) {
  std::size_t at = 0, pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_char(text, pos);
    // Counts characters, not bytes: in "é\n" the line feed is at 2, though it is the third byte.
    ++at;
    if (is_control_char(c) || breaks_line(c)) return FoundChar{c, at};
  }
  return std::nullopt;
}

// The root locale keeps the result independent of the machine's settings: "I" becomes "i" even on
// a Turkish system. The text's size must fit an int32_t.
std::string to_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The result can have more characters than the input: "ß" becomes "SS".
std::string to_upper(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  u.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace tessik::support
