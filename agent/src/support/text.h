// Unicode helpers. A "character" is one Unicode scalar value of a UTF-8 text;
// lengths that users see are always counted in characters, never in bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessik::support {

// Number of scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

// The first `max_chars` characters of the text (the whole text when shorter).
std::string_view take_chars(std::string_view text, std::size_t max_chars);

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, putting U+FFFD in place of each maximal invalid
// sequence.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters from both ends.
std::string_view trim_unicode(std::string_view text);

// Space, tab, CR, LF, form feed or vertical tab: the C locale's white space,
// which wire formats mean by "white space".
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
// Removes ASCII white space (is_ascii_space) from both ends.
std::string_view trim_ascii_space(std::string_view text);

// A control character: U+0000..U+001F (tab, CR and LF among them) or
// U+007F..U+009F.
constexpr bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// A character that ends a line: LF, VT, FF, CR, NEL, U+2028 or U+2029.
constexpr bool breaks_line(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// True when any code point is a control character (is_control_char).
bool has_control_char(std::string_view text);
// The first control character or line break of valid UTF-8 text, and its
// place (1 for the first character); none when it holds neither.
struct FoundChar {
  char32_t c;
  std::size_t at;
};
std::optional<FoundChar> first_control_or_break(std::string_view text);

// Unicode letter or number (Alphabetic, or general category Nd, Nl, No).
bool is_alphanumeric(char32_t c);
bool is_unicode_whitespace(char32_t c);

// Full Unicode case mapping (locale-independent).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Calls `fn(char32_t)` for each scalar value; the text must be valid UTF-8.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn);

// Decodes one scalar value at `pos` and advances it; the text must be valid UTF-8.
char32_t next_char(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

template <class Fn>
void for_each_char(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) fn(next_char(text, pos));
}

}  // namespace tessik::support
