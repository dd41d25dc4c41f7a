// Absolute URLs parsed and serialised the way browsers do (the WHATWG URL
// Standard): scheme and host lower-cased, IPv4 shorthand such as "127.1" and
// hexadecimal parts expanded, IPv6 compressed, international domains in their
// ASCII form, dot segments resolved, default ports dropped. Boost.URL follows
// RFC 3986 instead, which reads several of these forms differently; checks
// that decide where a secret may be sent use this parser so that they judge
// the host a client will really connect to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::support {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct WhatwgUrl {
  std::string scheme;                  // lower case, without ":"
  std::string username;                // percent-encoded
  std::string password;                // percent-encoded
  std::optional<std::string> host;     // serialised: "example.com", "127.0.0.1", "[::1]"; absent: no authority
  HostKind host_kind = HostKind::Empty;
  std::optional<std::uint16_t> port;   // absent when missing or the scheme's default
  bool opaque_path = false;            // "mailto:x" style: `path` is one string
  std::vector<std::string> path;       // segments, percent-encoded
  std::optional<std::string> query;    // without "?"; present (maybe empty) when the text had "?"
  std::optional<std::string> fragment; // without "#"; present (maybe empty) when the text had "#"

  bool special() const;
  // The path as serialised: "/a/b", "/" or, for an opaque path, itself.
  std::string path_text() const;
  // The whole URL as serialised.
  std::string href() const;
};

// Parses an absolute URL (no base); no value when the standard's parser fails.
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view text);

}  // namespace tessik::support
