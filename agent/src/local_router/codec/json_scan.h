// A strict JSON reader that reports what it reads to a handler, the way the
// JSON library's SAX interface does, without allocating: each string and
// key is decoded into one scratch text that the caller keeps, and the
// nesting is tracked by recursion no deeper than kMaxJsonDepth. It accepts
// and refuses what parse_json does: RFC 8259 with UTF-8 checked (a byte
// order mark at the start is skipped), surrogate pairs joined, and arrays
// and objects nested at most kMaxJsonDepth deep. Numbers are read as the
// library reads them: a non-negative integer as unsigned, a negative one as
// signed, either as a double when it does not fit, and anything with a
// fraction or an exponent as a double; one too large for a double is refused.
//
// The handler has the library's SAX member functions: null(), boolean(b),
// number_integer(i), number_unsigned(u), number_float(d, text), string(s),
// start_object(n), key(s), end_object(), start_array(n), end_array(); each
// returns false to stop, which makes the read fail.
#pragma once

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "local_router/codec/json_text.h"

namespace tessik::local_router::codec {

namespace json_scan_detail {

// Numbers are read in the C locale whatever the process's locale says.
inline locale_t c_locale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

template <class Handler, class Text>
class Scanner {
 public:
  Scanner(std::string_view text, Handler& handler, Text& scratch)
      : p_(text.data()), end_(text.data() + text.size()), handler_(handler), scratch_(scratch) {}

  bool run() {
    if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF && static_cast<unsigned char>(p_[1]) == 0xBB &&
        static_cast<unsigned char>(p_[2]) == 0xBF)
      p_ += 3;
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // `depth`: the containers around this value.
  bool value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        ++p_;
        return string() && handler_.string(scratch_);
      case 't':
        return literal("true") && handler_.boolean(true);
      case 'f':
        return literal("false") && handler_.boolean(false);
      case 'n':
        return literal("null") && handler_.null();
      default:
        return number();
    }
  }

  bool object(std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;
    if (!handler_.start_object(static_cast<std::size_t>(-1))) return false;
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return handler_.end_object();
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      ++p_;
      if (!string() || !handler_.key(scratch_)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      if (!value(depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return handler_.end_object();
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  bool array(std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;
    if (!handler_.start_array(static_cast<std::size_t>(-1))) return false;
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return handler_.end_array();
    }
    for (;;) {
      if (!value(depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return handler_.end_array();
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  int hex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        return -1;
    }
    return value;
  }

  void put_code_point(std::uint32_t cp) {
    if (cp < 0x80) {
      scratch_.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      scratch_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      scratch_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      scratch_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The bytes of one UTF-8 sequence after its lead byte, each in its range.
  bool continuation(unsigned char lo, unsigned char hi) {
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c < lo || c > hi) return false;
    ++p_;
    return true;
  }

  // The rest of a string whose opening quote was read, decoded into the scratch text.
  bool string() {
    scratch_.clear();
    for (;;) {
      // A run of plain characters goes in at once.
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      scratch_.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++p_;
        if (p_ == end_) return false;
        const char e = *p_++;
        switch (e) {
          case '"':
            scratch_.push_back('"');
            break;
          case '\\':
            scratch_.push_back('\\');
            break;
          case '/':
            scratch_.push_back('/');
            break;
          case 'b':
            scratch_.push_back('\b');
            break;
          case 'f':
            scratch_.push_back('\f');
            break;
          case 'n':
            scratch_.push_back('\n');
            break;
          case 'r':
            scratch_.push_back('\r');
            break;
          case 't':
            scratch_.push_back('\t');
            break;
          case 'u': {
            const int first = hex4();
            if (first < 0) return false;
            std::uint32_t cp = static_cast<std::uint32_t>(first);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
              p_ += 2;
              const int second = hex4();
              if (second < 0xDC00 || second > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return false;
            }
            put_code_point(cp);
            break;
          }
          default:
            return false;
        }
        continue;
      }
      // A multi-byte UTF-8 sequence, checked byte by byte.
      const char* start = p_++;
      bool ok = false;
      if (c >= 0xC2 && c <= 0xDF) {
        ok = continuation(0x80, 0xBF);
      } else if (c == 0xE0) {
        ok = continuation(0xA0, 0xBF) && continuation(0x80, 0xBF);
      } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        ok = continuation(0x80, 0xBF) && continuation(0x80, 0xBF);
      } else if (c == 0xED) {
        ok = continuation(0x80, 0x9F) && continuation(0x80, 0xBF);
      } else if (c == 0xF0) {
        ok = continuation(0x90, 0xBF) && continuation(0x80, 0xBF) && continuation(0x80, 0xBF);
      } else if (c >= 0xF1 && c <= 0xF3) {
        ok = continuation(0x80, 0xBF) && continuation(0x80, 0xBF) && continuation(0x80, 0xBF);
      } else if (c == 0xF4) {
        ok = continuation(0x80, 0x8F) && continuation(0x80, 0xBF) && continuation(0x80, 0xBF);
      }
      if (!ok) return false;
      scratch_.append(start, static_cast<std::size_t>(p_ - start));
    }
  }

  bool digits() {
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return true;
  }

  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      integral = false;
    }
    // The C library's conversions need the digits ended.
    scratch_.assign(start, static_cast<std::size_t>(p_ - start));
    const char* digits_text = scratch_.c_str();
    char* stop = nullptr;
    if (integral) {
      errno = 0;
      if (negative) {
        const long long v = std::strtoll(digits_text, &stop, 10);
        if (errno == 0) return handler_.number_integer(static_cast<std::int64_t>(v));
      } else {
        const unsigned long long v = std::strtoull(digits_text, &stop, 10);
        if (errno == 0) return handler_.number_unsigned(static_cast<std::uint64_t>(v));
      }
    }
    const double v = ::strtod_l(digits_text, &stop, c_locale());
    // A number too large for a double is refused, as the library refuses it.
    if (!std::isfinite(v)) return false;
    return handler_.number_float(v, scratch_);
  }

  const char* p_;
  const char* end_;
  Handler& handler_;
  Text& scratch_;
};

}  // namespace json_scan_detail

// True when `text` is one JSON value (white space around it allowed) and the
// handler went along with all of it.
template <class Handler, class Text>
bool scan_json(std::string_view text, Handler& handler, Text& scratch) {
  return json_scan_detail::Scanner<Handler, Text>(text, handler, scratch).run();
}

}  // namespace tessik::local_router::codec
