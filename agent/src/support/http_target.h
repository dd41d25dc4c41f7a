// Where an HTTP request goes, and the words our HTTP/1.1 clients share for
// its time limits. Light: no Asio; the connection core that uses these is
// http_connection.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessik::support {

// The moment by which an operation must be done.
using HttpDeadline = std::chrono::steady_clock::time_point;
// No limit but the connect limit.
inline constexpr HttpDeadline kNoHttpDeadline = HttpDeadline::max();

// What an operation given a deadline fails with when the deadline passes
// first. Its connection is then closed; a response is not read again.
inline constexpr std::string_view kHttpTimedOut = "timed out";
// What opening a connection fails with when the connect limit comes before
// the caller's deadline.
inline constexpr std::string_view kHttpConnectTimedOut = "connecting timed out";

// An absolute http or https URL, taken apart for connecting.
struct HttpTarget {
  std::string url;  // as given
  bool tls = false;
  std::string host;  // for resolving: a name or an address without brackets
  bool host_is_address = false;
  std::string port;  // decimal
  std::uint16_t port_number = 0;
  std::string host_header;  // as the Host header carries it
  std::string path;         // path and query, at least "/"
};

// Fails on anything but http or https with a host, and on credentials in
// the URL (they are never sent).
Result<HttpTarget> parse_http_target(std::string_view url);

}  // namespace tessik::support
