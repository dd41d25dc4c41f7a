// JSON string literals, written without the JSON library: for writers that
// build their text themselves.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessik::support::json {

// A JSON string literal: quotation mark and reverse solidus escaped, \b \t \n
// \f \r for those controls, \u00xx (lower-case) for the other controls,
// everything else (including "/" and U+007F) as its UTF-8 bytes: for valid
// UTF-8, what the JSON library writes. `Out` is any std::basic_string of char.
template <class Out>
void append_escaped(std::string_view text, Out& out);
template <class Out>
void append_quoted(std::string_view text, Out& out) {
  out += '"';
  append_escaped(text, out);
  out += '"';
}
// The inside of the string literal, without its quotation marks.
template <class Out>
void append_escaped(std::string_view text, Out& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Runs of characters that need no escape go in at once.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace tessik::support::json
