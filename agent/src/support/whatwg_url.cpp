/*
 * Turns a URL string into a WhatwgUrl by running a state machine over its bytes without a base
 * URL, and joins the parts back into text. The scheme selects the route: authority and host, the
 * file states, or an opaque path kept as one string. Host text goes to parse_host, which handles
 * bracketed IPv6 and opaque hosts separately, and otherwise converts a domain to ASCII before
 * testing whether it is really an IPv4 address. Parts are percent-encoded as they are stored, so
 * path_text and href can join them without encoding anything again. Failure at any step comes back
 * as an empty optional, with no partial URL.
 */
#include "support/whatwg_url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstring>

#include "support/text.h"

namespace tessik::support {

namespace {

// "file" counts as special although it has its own states in the parser and no default port.
constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view scheme) {
  for (auto s : kSpecialSchemes)
    if (s == scheme) return true;
  return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must have checked is_hex first; any other character gives a meaningless number. 'b'
// and 'B' both give 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// Percent-encode sets; every byte of a non-ASCII character is in all of them.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input, such as "%20", pass through instead
// of becoming "%2520". The parser also relies on this when it puts "%40" in front of credentials
// before encoding them.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      // Userinfo extends the Path set with the delimiters that would otherwise end or split the
      // credentials; the range '[' to '^' covers '[', '\', ']' and '^'.
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Works byte by byte, so a multi-byte UTF-8 character gives the same output whether it arrives
// whole or one byte per call, as the parser's path and fragment states send it. Byte 0xC3 becomes
// "%C3": the high four bits choose the first digit and the low four the second.
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without two hex digits after it, a '%' is copied as it stands, so "%4" and "%zz" are
    // unchanged. The result is raw bytes and need not be valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' found here did not start a valid escape or came from
// one, as in "%25". Opaque hosts use the shorter list above because they keep their escapes.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One part of an IPv4 address: decimal, octal with a leading 0, hex with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The radix comes from the prefix: "0x7f" gives 127, "0177" also gives 127, and "09" fails
  // because 9 is not an octal digit. A lone "0" is too short for either prefix and is read as
  // decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Reached when nothing follows the hex prefix: "0x" counts as zero.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Capping on each digit keeps the 64-bit value from wrapping round to a small, acceptable
    // number however long the input is. The cap of 2^40 - 1 exceeds the largest limit in
    // parse_ipv4, which is 2^32.
    if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // large enough to fail every range check
  }
  return value;
}

// The result has at least one element, which lets callers use back() without a check: "" gives one
// empty part and "a." gives "a" and "". The parts are views into the text, so it must outlive
// them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, so "1.2.3.4."
// counts.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Must come before the shifts below, whose width 8 * (5 - n) needs n to be at most 4.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t n = numbers.size();
  // With n parts the last one covers 5 - n bytes: for "127.1" it must be below 2^24, and for a
  // single number below 2^32.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Takes the text between the brackets and returns the shortened lower-case form with brackets
// added. "::" may stand for one or more zero pieces; pieces after it are first stored straight
// behind it and moved to the end afterwards.
std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end yields a NUL, which matches no digit or separator, so lookahead needs no
  // bounds check.
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Counting a piece here reserves one zero for "::", and compress records the index of the
    // piece that follows it. A second "::" is refused in the loop, since the split of zeros
    // between the two would be ambiguous.
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && p < input.size() && is_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && p < input.size()) {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a dotted IPv4 tail, so they are read again as
      // decimal. The tail fills two pieces, hence the limit of 6 on the starting index.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < input.size()) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p)) || p >= input.size()) return std::nullopt;
        while (p < input.size() && is_digit(at(p))) {
          const auto number = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one 16-bit piece: 192 then 168 gives 192 * 256 + 168 = 0xc0a8.
        // The index therefore advances after the second and fourth numbers.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':' && p < input.size()) {
      ++p;
      // A single colon must be followed by something, so "1:" fails, while in "1::" the second
      // colon is handled at the top of the loop.
      if (p >= input.size()) return std::nullopt;
    } else if (p < input.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For "::1"
    // compress is 1 and piece is 2, so one swap exchanges address[1] with address[7].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equally long runs. If no run qualifies,
    // best_start stays 8, an index the output loop does not reach.
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Past the first position the previous piece has already written one colon, so one more
      // completes the "::"; at index 0 both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS 46 processing with the options the URL Standard asks for.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // ASCII names without an "xn--" label need just lower-casing and skip ICU. A name with such a
  // label goes through ICU even when it is all ASCII, so that its punycode is validated.
  bool plain = true;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) plain = false;
  if (plain) {
    std::string lowered;
    for (char c : domain) lowered += lower(c);
    bool has_ace = false;
    for (auto label : split_dots(lowered))
      if (label.substr(0, 4) == "xn--") has_ace = true;
    if (!has_ace) {
      if (lowered.empty()) return std::nullopt;
      return lowered;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
  if (U_FAILURE(status)) return std::nullopt;
  // If this estimate is too small, ICU reports a buffer overflow through status and the host is
  // rejected, not truncated.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked by the URL Standard.
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name itself through info.errors and not through status, so both have
  // to be checked.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  // The ignored error bits include the one for empty labels, so an empty result needs its own
  // test.
  if (out.empty()) return std::nullopt;
  return out;
}

// A host in its final form, ready for WhatwgUrl: IPv6 text includes its brackets, and an empty
// text goes with HostKind::Empty.
struct ParsedHost {
  std::string text;
  HostKind kind;
};

// The caller sets opaque for schemes that are not special. Those hosts are encoded but not
// lower-cased, decoded or read as IPv4; a bracketed IPv6 address is parsed the same way for both
// kinds.
std::optional<ParsedHost> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return ParsedHost{*v6, HostKind::Ipv6};
  }
  if (opaque) {
    for (char c : input)
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    append_encoded(out, input, EncodeSet::C0Control);
    return ParsedHost{out, out.empty() ? HostKind::Empty : HostKind::Opaque};
  }
  // Decoding comes before the ASCII conversion, so "ex%61mple.com" becomes "example.com".
  const std::string domain = decode_utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // The check runs on the converted name because both decoding and IDNA mapping can produce
  // delimiters: "a%2Fb" decodes to "a/b" and is refused here. The IPv4 test follows for the same
  // reason, as full-width digits map to ordinary ones.
  for (char c : *ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return ParsedHost{*v4, HostKind::Ipv4};
  }
  return ParsedHost{*ascii, HostKind::Domain};
}

// With normalized set, just the "C:" form matches; otherwise "C|" does too, which the Path state
// rewrites with a colon.
bool is_windows_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}

// Matches escaped dots as well, in either case. The path buffer has already been encoded when this
// is called, but '%' is left alone there, so "%2E" arrives intact.
bool is_double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The parser's position in the URL. Several states change the state without consuming the current
// character, by stepping the pointer back so that the next state sees it again.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

bool WhatwgUrl::special() const { return is_special_scheme(scheme); }

// An opaque path is held as a single element and written without a slash; otherwise each segment
// gets one in front, so a final empty segment shows up as a trailing slash.
std::string WhatwgUrl::path_text() const {
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string WhatwgUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // With no host, a path that starts with an empty segment would begin with "//" and be read
    // back as an authority. The extra "/." prevents that and is removed as a dot segment on
    // parsing.
    out += "/.";
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  WhatwgUrl url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::size_t n = input.size();

  // The pointer may step one before the start ("decrease pointer by one"), so
  // it is signed; EOF is the position n.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const bool eof = pointer >= static_cast<std::ptrdiff_t>(n);
    const char c = eof ? '\0' : input[static_cast<std::size_t>(pointer)];
    const auto remaining = [&]() -> std::string_view {
      return eof ? std::string_view() : std::string_view(input).substr(static_cast<std::size_t>(pointer) + 1);
    };
    // Computed before the switch, so it is still false in the iteration that stores the scheme;
    // the Scheme state therefore calls is_special_scheme itself.
    const bool special = is_special_scheme(url.scheme);

    switch (state) {
      case State::SchemeStart:
        if (!eof && is_alpha(c)) {
          buffer += lower(c);
          state = State::Scheme;
        } else {
          return std::nullopt;  // no scheme and no base to resolve against
        }
        break;

      case State::Scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(c);
        } else if (!eof && c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (is_special_scheme(url.scheme)) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = true;
            // Creates the one element that the OpaquePath state appends to through front().
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (!eof && c == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (eof || (c != '/' && c != '\\')) {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (!eof && c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Authority:
        if (!eof && c == '@') {
          // An earlier '@' turned out to be part of the credentials, so it is put back in escaped
          // form: "a@b@host" gives the user name "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon separates user name from password; later ones belong to the password
            // and are encoded. The flag outlives the loop, so text after a further '@' also
            // continues the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, std::string_view(&b, 1),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = host->text;
          url.host_kind = host->kind;
          buffer.clear();
          state = State::Port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = host->text;
          url.host_kind = host->kind;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (!eof && is_digit(c)) {
          buffer += c;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checking after each digit keeps the 32-bit value from overflowing on long input;
              // leading zeros do no harm.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.host = std::string();
        url.host_kind = HostKind::Empty;
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer, false)) {
            state = State::Path;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            url.host = std::string();
            url.host_kind = HostKind::Empty;
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (host->text == "localhost") host = ParsedHost{std::string(), HostKind::Empty};
            url.host = host->text;
            url.host_kind = host->kind;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (eof || (c != '/' && c != '\\')) --pointer;
        } else if (!eof && c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = !eof && (c == '/' || (special && c == '\\'));
          if (is_double_dot(buffer)) {
            const bool keep_drive = url.scheme == "file" && url.path.size() == 1 &&
                                    is_windows_drive_letter(url.path.front(), true);
            if (!url.path.empty() && !keep_drive) url.path.pop_back();
            // A dot segment at the end of the path leaves a trailing slash: "/a/b/.." becomes
            // "/a/", whereas "/a/b/../c" becomes "/a/c" without an empty segment in between.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer, false)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (!eof && c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, std::string_view(&c, 1), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (!eof && c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (!eof) {
          append_encoded(url.path.front(), std::string_view(&c, 1), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (eof || c == '#') {
          // The query is encoded in one go when it ends; special schemes also have the apostrophe
          // encoded.
          append_encoded(*url.query, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (!eof) {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += c;
        }
        break;

      case State::Fragment:
        if (!eof) append_encoded(*url.fragment, std::string_view(&c, 1), EncodeSet::Fragment);
        break;
    }
    // The standard's loop: stop once a state has run at the end of the input
    // without stepping back.
    if (pointer >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

}  // namespace tessik::support
