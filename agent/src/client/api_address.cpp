/*
 * Checks the address of the device API, derives the base that request URLs are built on, and
 * encodes ids for their paths. The address is parsed twice: first as given, to judge its scheme
 * and host, then with the prefix appended, to get the normalised text.
 */
#include "client/api_address.h"

#include "support/web_url.h"

namespace tessik::client {

namespace {

constexpr std::string_view kApiPrefix = "/api/v1";
constexpr std::string_view kHttpsOnly = "API URL must use https (http is allowed only for localhost)";

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

Result<ApiAddress> parse_api_address(std::string_view api_url) {
  const auto url = support::parse_web_url(api_url);
  if (!url) return fail("invalid API URL");
  // Only the special schemes have a host for the loopback test to look at.
  const bool https = url->scheme() == "https";
  const bool loopback_http = url->scheme() == "http" && support::is_plain_http_loopback(*url);
  if (!https && !loopback_http) return fail("{}", kHttpsOnly);

  ApiAddress address;
  address.base = without_trailing_slashes(api_url) + std::string(kApiPrefix);
  const auto normalised = support::parse_web_url(address.base);
  if (!normalised) return fail("invalid API URL");
  address.request_base = std::string(normalised->buffer());
  return address;
}

std::string path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool only_dots = id == "." || id == "..";
  std::string out;
  out.reserve(id.size());
  for (const char ch : id) {
    // Unsigned, so that a byte of 0x80 or more gives a table index from 8 to 15 below and not a
    // negative one.
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) && !only_dots) {
      out += ch;
    } else {
      out += '%';
      // High half first: "/" is 0x2F, so "a/b" becomes "a%2Fb".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace tessik::client
