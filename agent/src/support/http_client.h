// An HTTP/1.1 client for talking to servers we do not control: the cloud
// API and the speech-model downloads (the router's upstreams have a client
// of their own, local_router/upstream/upstream_client.h). Both stand on one
// connection core (http_connection.h): it connects directly (never through a
// proxy), never follows a redirect (a 3xx is handed back like any other
// answer; the model download follows a few itself, to https only), verifies
// TLS peers against the system's trust store with host name checks and SNI,
// and reads bodies piece by piece into bounded buffers so that the caller
// decides how much to keep. This one may be shared between threads: its kept
// connections wait in one pool under a lock.
//
// Time limits other than connecting are the caller's: give the operations a
// deadline, or race them with `with_timeout`. Dropping (cancelling) a request
// or a response closes its connection; only a body read to its end goes back
// to the idle pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/awaitable.h"
#include "support/http_target.h"
#include "support/result.h"

namespace tessik::support {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute: http or https, host, optional port, path and query
  std::vector<HttpHeader> headers;
  std::string body;
};

struct HttpClientOptions {
  // Resolving the host and opening the connection, TLS handshake included.
  std::chrono::milliseconds connect_timeout{10'000};
  // Finished keep-alive connections kept per host for reuse; 0 turns reuse off.
  std::size_t max_idle_per_host = 32;
  // An idle connection older than this is closed instead of reused.
  std::chrono::milliseconds idle_timeout{20'000};
  // The largest response head accepted.
  std::size_t max_head_bytes = 64 * 1024;
  // The largest piece `read_some` hands out.
  std::size_t read_chunk_bytes = 64 * 1024;
  // Certificate authorities (PEM) trusted besides the system's, for tests
  // that serve TLS under a certificate authority of their own.
  std::string extra_trusted_pem{};
};

// The answer's head, and its body as it arrives.
class HttpResponse {
 public:
  struct Impl;
  explicit HttpResponse(std::unique_ptr<Impl> impl);
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  std::uint16_t status() const;
  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;

  // The next piece of the body, at most `read_chunk_bytes`; no value once the
  // body has ended. An error when the connection failed or the framing is
  // broken; the response must not be read again after an error.
  awaitable<HttpResult<std::optional<std::string>>> read_some();
  // The same, failing with a TimedOut error when `deadline` passes first.
  awaitable<HttpResult<std::optional<std::string>>> read_some(HttpDeadline deadline);
  // True once the body has been read to its end: the next read gives no
  // value without waiting.
  bool ended() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Kept connections belong to the runtime they were made on: a client must
// not outlive that runtime.
class HttpClient {
 public:
  struct Shared;
  // Fails only when the TLS context cannot be set up.
  static Result<HttpClient> create(HttpClientOptions options = {});

  // Sends the request and waits for the response head. The error text is the
  // transport's own description ("Connection refused", "certificate verify
  // failed", ...). Runs on the caller's executor.
  awaitable<HttpResult<std::unique_ptr<HttpResponse>>> send(HttpRequest request) const;
  // The same, failing with a TimedOut error when `deadline` passes before the
  // response head has arrived (connecting included). A deadline costs a
  // timer wait, where racing the call costs a second task.
  awaitable<HttpResult<std::unique_ptr<HttpResponse>>> send(HttpRequest request, HttpDeadline deadline) const;

  // Idle connections currently kept (for tests).
  std::size_t idle_connections() const;

 private:
  explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessik::support
