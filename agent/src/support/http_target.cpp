/*
 * Takes an http or https URL apart into what a client needs to connect and to write its request.
 * Boost.URL does the parsing, and each check returns at once, so the caller gets a whole target or
 * an error.
 */
#include "support/http_target.h"

#include <boost/url/parse.hpp>

namespace tessik::support {

Result<HttpTarget> parse_http_target(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail("invalid URL");
  const auto& url = *parsed;
  HttpTarget t;
  t.url = std::string(text);
  if (url.scheme() == "https")
    t.tls = true;
  else if (url.scheme() != "http")
    return fail("unsupported URL scheme");
  if (!url.has_authority() || url.encoded_host().empty()) return fail("the URL has no host");
  if (url.has_userinfo()) return fail("credentials in URLs are not sent");
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      t.host = url.host_ipv4_address().to_string();
      t.host_is_address = true;
      break;
    case boost::urls::host_type::ipv6:
      t.host = url.host_ipv6_address().to_string();
      t.host_is_address = true;
      break;
    case boost::urls::host_type::name:
      t.host = url.host_name();
      break;
    default:
      return fail("unsupported URL host");
  }
  // A port that is written but empty, as in `host:/`, counts as not given, so the scheme's default
  // applies.
  const bool port_given = url.has_port() && !url.port().empty();
  t.port = port_given ? std::string(url.port()) : (t.tls ? "443" : "80");
  t.port_number = port_given ? url.port_number() : (t.tls ? 443 : 80);
  if (t.port_number == 0) return fail("invalid URL");  // 0, or beyond 65535
  // The encoded host keeps the brackets of an IPv6 address, which `host` lacks; a port that was
  // not given stays out.
  t.host_header = std::string(url.encoded_host());
  if (port_given) t.host_header += ":" + std::string(url.port());
  t.path = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) t.path += "?" + std::string(url.encoded_query());
  return t;
}

}  // namespace tessik::support
