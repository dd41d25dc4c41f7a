/*
 * Turns JSON values into text in three forms. The pretty and compact forms hand the whole value to
 * the library's dump. The canonical form is built here: append_canonical walks the value
 * recursively and appends to one string, passing strings to append_quoted and floating-point
 * numbers to format_float, so a change in either changes the canonical text of values that hold
 * them.
 */
#include "support/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tessik::support::json {

namespace {

// With the default strict handler, dump throws on a string that is not valid UTF-8; this one
// writes U+FFFD in place of the bad bytes.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

std::string pretty(const nlohmann::json& value) { return value.dump(2, ' ', false, kReplace); }
std::string pretty(const nlohmann::ordered_json& value) { return value.dump(2, ' ', false, kReplace); }
std::string compact(const nlohmann::json& value) { return value.dump(-1, ' ', false, kReplace); }
std::string compact(const nlohmann::ordered_json& value) { return value.dump(-1, ' ', false, kReplace); }

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(text, out);
  return out;
}

std::string format_float(double value) {
  // JSON has no text for these, and the digit handling below needs a finite number.
  if (std::isnan(value) || std::isinf(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific form gives the shortest round-trip digits and the exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e_pos = sci.find('e');
  std::string digits;
  // 1234.5 arrives as "1.2345e+03": digits becomes "12345" and exponent 3, so the point goes after
  // four digits.
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  // to_chars writes no terminating NUL, so atoi gets a string copy; it accepts both "+03" and
  // "-07".
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      // 0.00015 has digits "15" and exponent -4, so three zeros go in before them.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        // 1500 has digits "15" and exponent 3, so two zeros fill the four places.
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  }
  return out;
}

void append_canonical(const nlohmann::json& value, std::string& out) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null:
    case V::discarded:
    // Neither of these kinds has a JSON text form, so a binary value reads the same as null.
    case V::binary:
      out += "null";
      break;
    case V::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case V::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case V::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case V::number_float:
      out += format_float(value.get<double>());
      break;
    case V::string:
      append_quoted(value.get_ref<const std::string&>(), out);
      break;
    case V::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_canonical(item, out);
      }
      out += ']';
      break;
    }
    case V::object: {
      // nlohmann::json keeps members in a std::map, whose std::string order
      // compares bytes as unsigned char: exactly UTF-8 byte order.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_quoted(key, out);
        out += ':';
        append_canonical(item, out);
      }
      out += '}';
      break;
    }
  }
}

std::string canonical(const nlohmann::json& value) {
  std::string out;
  append_canonical(value, out);
  return out;
}

}  // namespace tessik::support::json
