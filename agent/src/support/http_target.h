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

// The sentence of an operation given a deadline when the deadline passes
// first. Its connection is then closed; a response is not read again.
inline constexpr std::string_view kHttpTimedOut = "timed out";
// The sentence of opening a connection when the connect limit comes before
// the caller's deadline (a failure like any other to the caller).
inline constexpr std::string_view kHttpConnectTimedOut = "connecting timed out";

// What a caller may act on: the caller's own deadline passed first, or the
// operation failed for any other reason.
enum class HttpErrorKind { Failed, TimedOut };

// An HTTP operation's error: its sentence, and its kind.
struct HttpError : Error {
  HttpErrorKind kind = HttpErrorKind::Failed;
};

template <class T>
using HttpResult = Result<T, HttpError>;

inline HttpError http_error(std::string message) { return {{std::move(message)}, HttpErrorKind::Failed}; }
inline HttpError http_timed_out() { return {{std::string(kHttpTimedOut)}, HttpErrorKind::TimedOut}; }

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
