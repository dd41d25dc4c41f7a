/*
 * Turns a loosely written web address into a normalised boost::urls::url, much as browsers read
 * one. parse_web_url cleans the input, splits off the scheme and rebuilds the rest as a string:
 * serialise_special does so for the schemes default_port knows, normalising host, port and path,
 * and serialise_other for the others, where it only percent-encodes. Boost then parses the rebuilt
 * string and may still refuse it. Hosts go through parse_host, which decodes them, converts them
 * to ASCII and then tells IPv4 addresses from names.
 */
#include "support/web_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "support/text.h"

namespace tessik::support {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// The character must have passed is_hex; for others the result means nothing.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

bool is_unreserved(char c) { return is_ascii_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

enum class Part { Userinfo, Segment, Query, Fragment, Opaque };

// Which characters stay as they are in each part: RFC 3986's sets, narrowed
// where browsers encode more (";" and "=" in user info, "'" in a query).
bool keeps(Part part, char c) {
  if (is_unreserved(c)) return true;
  switch (part) {
    case Part::Userinfo:
      return is_sub_delim(c) && c != ';' && c != '=';
    case Part::Segment:
      return is_sub_delim(c) || c == ':' || c == '@';
    case Part::Query:
      return (is_sub_delim(c) && c != '\'') || c == ':' || c == '@' || c == '/' || c == '?';
    case Part::Fragment:
      return is_sub_delim(c) || c == ':' || c == '@' || c == '/' || c == '?';
    case Part::Opaque:
      return is_sub_delim(c) || std::string_view(":/?#[]@").find(c) != std::string_view::npos;
  }
  return false;
}

// Percent-encodes every byte the part does not keep; a "%" that starts a
// valid escape is kept as written.
std::string encode(std::string_view text, Part part) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the "%" is copied here; its two digits are unreserved and follow on the next turns.
    // Encoding twice therefore changes nothing: "a b%20%" becomes "a%20b%20%25" and stays so.
    if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += c;
    } else if (c != '%' && keeps(part, c)) {
      out += c;
    } else {
      // Through unsigned char, since a byte above 0x7F may be negative as a char and would index
      // outside `digits`.
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
  }
  return out;
}

// An incomplete or malformed escape is copied as written: "%41%4" gives "A%4".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Only `text` is folded; `lower_text` must be in lower case already.
bool equals_lower(std::string_view text, std::string_view lower_text) {
  if (text.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) != lower_text[i]) return false;
  return true;
}

// Yields at least one part, which lets callers use back() without a check: "" gives one empty
// part, and "a." gives "a" and "".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One part of a dotted IPv4 host: decimal, octal after a leading "0", or
// hexadecimal after "0x". Values far beyond 32 bits are clamped.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  // Empty text is no number, yet "0x" with nothing after it is 0, as the prefix is removed after
  // this test.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && lower(text[1]) == 'x') {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const bool valid = radix == 16 ? is_hex(c) : is_digit(c) && c - '0' < radix;
    if (!valid) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c));
    // The clamp stays above the largest limit parse_ipv4 compares with, 2^32, so a huge number is
    // still refused, and the next multiplication by 16 cannot overflow 64 bits.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

std::vector<std::string_view> host_labels(std::string_view host) {
  auto labels = split(host, '.');
  // One trailing dot adds no label: "1.2.3.4." has four. A lone empty label stays, so the list is
  // never empty.
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  return labels;
}

bool ends_in_number(std::string_view host) {
  const auto last = host_labels(host).back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  const auto labels = host_labels(host);
  if (labels.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto label : labels) {
    auto n = ipv4_number(label);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// Hexadecimal pieces with the first longest run of two or more zero pieces
// written "::", as browsers show IPv6 hosts.
std::optional<std::string> parse_ipv6(std::string_view inside_brackets) {
  auto address = boost::urls::parse_ipv6_address(inside_brackets);
  if (!address) return std::nullopt;
  const auto bytes = address->to_bytes();
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  // A length of 1 to beat leaves a single zero piece written out, and a start of 8 matches no
  // index when no run qualifies. The strict comparison below keeps the first of equally long runs.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written one colon, so only a run at the very start
      // needs both: 2001:db8:0:0:0:0:0:1 is built as "2001:db8:", ":" and "1". The loop's own step
      // then completes the skip over the run.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Unicode host names to their ASCII form (UTS #46, as browsers apply it: no
// hyphen or DNS length checks, non-transitional).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  // ASCII names need only lower-casing, unless a label starts with "xn--": what follows is
  // Punycode, which ICU has to validate.
  if (plain) {
    bool punycode = false;
    for (const auto label : split(domain, '.'))
      punycode = punycode || (label.size() >= 4 && equals_lower(label.substr(0, 4), "xn--"));
    if (!punycode) {
      std::string out = domain;
      for (char& c : out) c = lower(c);
      return out;
    }
  }
  if (!is_utf8(domain)) return std::nullopt;
  // Opened on first use and shared by later calls. A failed opening is remembered too, and hosts
  // that need ICU are then refused.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const auto convert = [&] {
    return uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &info, &status);
  };
  int32_t length = convert();
  // On overflow ICU returns the length it needs. The status must be reset before the second call,
  // because ICU functions do nothing when handed a failed one.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = convert();
  }
  // ICU reports these in `info.errors` while the status stays a success, so they are masked out
  // here; any other error bit refuses the host.
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                               UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool is_forbidden_in_domain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

Result<std::string> parse_host(std::string_view text) {
  if (text.empty()) return fail("missing host");
  if (text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return fail("invalid IPv6 address");
    auto v6 = parse_ipv6(text.substr(1, text.size() - 2));
    if (!v6) return fail("invalid IPv6 address");
    return std::move(*v6);
  }
  auto ascii = domain_to_ascii(percent_decode(text));
  if (!ascii || ascii->empty()) return fail("invalid host");
  for (char c : *ascii)
    if (is_forbidden_in_domain(c)) return fail("invalid host");
  // Tested on the ASCII form, in which full-width digits have already become plain ones.
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return fail("invalid IPv4 address");
    return std::move(*v4);
  }
  return std::move(*ascii);
}

// Doubles as the test for special schemes: parse_web_url chooses serialise_special when a port
// comes back. The scheme must be in lower case.
std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

// The path of a special URL: "\" separates like "/", dot segments are
// resolved, an empty path is "/".
std::string normalise_path(std::string_view text) {
  if (text.empty()) return "/";
  text.remove_prefix(1);  // the separator that ended the authority
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const bool last = end == text.size();
    // Encoding keeps valid escapes, so an escaped dot is still "%2e" or "%2E" here, which is why
    // the dot tests know those spellings.
    const std::string segment = encode(text.substr(start, end - start), Part::Segment);
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to remove and simply vanishes. A dot segment at the end
      // leaves an empty segment behind for the closing slash: "/a/b/.." becomes "/a/", while
      // "/a/../b" becomes "/b".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

Result<std::string> serialise_special(const std::string& scheme, std::string_view rest) {
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  // Either empty or starting with a separator, "?" or "#". normalise_path counts on this when it
  // drops the first character of a path.
  std::string_view tail = rest.substr(authority_end);

  std::string userinfo;
  // The last "@" ends the credentials; earlier ones belong to them and are encoded, so "a@b@host"
  // has the user "a%40b".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto credentials = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("missing host");
    const auto colon = credentials.find(':');
    const auto user = encode(credentials.substr(0, colon), Part::Userinfo);
    const auto password =
        colon == std::string_view::npos ? std::string() : encode(credentials.substr(colon + 1), Part::Userinfo);
    // An empty password loses its colon, and empty credentials their "@": "u:@h" becomes "u@h",
    // and "@h" becomes "h".
    if (!user.empty() || !password.empty()) userinfo = user + (password.empty() ? "" : ":" + password) + "@";
  }

  // Colons between brackets belong to an IPv6 address, so "[::1]:8080" is split at its last colon.
  // Without a port this stays npos, and the substr for the host takes the whole authority.
  std::size_t port_colon = std::string_view::npos;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size() && port_colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) port_colon = i;
  }
  const std::string host = TESSIK_TRY(parse_host(authority.substr(0, port_colon)));
  std::string port;
  if (port_colon != std::string_view::npos) {
    const auto digits = authority.substr(port_colon + 1);
    std::uint32_t value = 0;
    for (char c : digits) {
      if (!is_digit(c)) return fail("invalid port");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so the value cannot overflow however long the port is.
      if (value > 65535) return fail("invalid port");
    }
    // An empty port and the scheme's own are left out. Comparing and printing the number also
    // drops leading zeros: with https, ":0443" disappears and ":0080" becomes ":80".
    if (!digits.empty() && value != default_port(scheme)) port = ":" + std::to_string(value);
  }

  // The fragment is cut off first, because a "?" after the "#" belongs to it. std::min turns "not
  // found" into the end of the text. In "/p?q#r" the fragment starts at 4 and the query at 2.
  const std::size_t fragment_start = std::min(tail.find('#'), tail.size());
  const std::size_t query_start = std::min(tail.substr(0, fragment_start).find('?'), fragment_start);
  std::string out = scheme + "://" + userinfo + host + port + normalise_path(tail.substr(0, query_start));
  // Compares positions, not contents, so a "?" with nothing after it is kept; the same holds for
  // "#" below.
  if (query_start < fragment_start)
    out += "?" + encode(tail.substr(query_start + 1, fragment_start - query_start - 1), Part::Query);
  if (fragment_start < tail.size()) out += "#" + encode(tail.substr(fragment_start + 1), Part::Fragment);
  return out;
}

// Neither host nor path is picked apart: "mailto:a b" becomes "mailto:a%20b". The first "#" starts
// the fragment, and later ones are encoded as "%23".
std::string serialise_other(const std::string& scheme, std::string_view rest) {
  const std::size_t hash = rest.find('#');
  std::string out = scheme + ":" + encode(rest.substr(0, hash), Part::Opaque);
  if (hash != std::string_view::npos) out += "#" + encode(rest.substr(hash + 1), Part::Fragment);
  return out;
}

}  // namespace

Result<boost::urls::url> parse_web_url(std::string_view input) {
  // Browsers drop surrounding C0 controls and spaces and every tab and line break.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  // Tested before rebuilding, since encode works on bytes and would turn malformed ones into
  // escapes without complaint.
  if (!is_utf8(text)) return fail("not valid UTF-8");

  std::size_t colon = 0;
  if (text.empty() || !is_ascii_alpha(text[0])) return fail("missing scheme");
  while (colon < text.size() && (is_ascii_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  // The scan has to stop at a colon: "example.com/x" stops at "/" and is refused, while
  // "localhost:80" is read as the scheme "localhost".
  if (colon == text.size() || text[colon] != ':') return fail("missing scheme");
  std::string scheme = text.substr(0, colon);
  for (char& c : scheme) c = lower(c);
  const std::string_view rest = std::string_view(text).substr(colon + 1);

  std::string serialised;
  if (default_port(scheme)) {
    serialised = TESSIK_TRY(serialise_special(scheme, rest));
  } else {
    serialised = serialise_other(scheme, rest);
  }
  auto parsed = boost::urls::parse_uri(serialised);
  if (!parsed) return fail("malformed URL");
  // parse_uri returns a view into `serialised`, which ends with this function; the url made here
  // holds its own copy of the text.
  return boost::urls::url(*parsed);
}

bool is_plain_http_loopback(const boost::urls::url_view_base& url) {
  if (!url.has_authority()) return false;
  switch (url.host_type()) {
    case boost::urls::host_type::name:
      return url.encoded_host() == "localhost";
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address() == boost::urls::ipv4_address::loopback();
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address() == boost::urls::ipv6_address::loopback();
    default:
      return false;
  }
}

}  // namespace tessik::support
