// JSON writers: the pretty form of settings files, the compact form of wire
// records, and the canonical form that call hashes and audit lines rely on.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessik::support::json {

// Two-space indentation, "key": value, empty containers as {} and [], no
// newline at the end. Key order is the value's own (use ordered_json where a
// record fixes it).
std::string pretty(const nlohmann::json& value);
std::string pretty(const nlohmann::ordered_json& value);

// No white space at all; key order is the value's own.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

// Canonical form: no white space, object members sorted by their names as
// UTF-8 byte strings, integers in plain decimal, other numbers in their
// shortest round-trip form (see format_float), strings escaped by `quote`.
std::string canonical(const nlohmann::json& value);
void append_canonical(const nlohmann::json& value, std::string& out);

// A JSON string literal: quotation mark and reverse solidus escaped, \b \t \n
// \f \r for those controls, \u00xx (lower-case) for the other controls,
// everything else (including "/" and U+007F) as its UTF-8 bytes: for valid
// UTF-8, what the JSON library writes. `Out` is any std::basic_string of char.
std::string quote(std::string_view text);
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

// Shortest digits that read back to the same double; plain notation with at
// least one digit after the point when the decimal exponent is -5..15
// ("1.0", "0.00001"), otherwise "1e+16", "1.5e-7". Zero is "0.0".
std::string format_float(double value);

}  // namespace tessik::support::json
