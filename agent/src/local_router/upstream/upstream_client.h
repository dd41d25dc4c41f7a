// The router's HTTP/1.1 client for its upstreams: the Ollama server and the
// cloud connections, over the connection core our HTTP clients share
// (support/http_connection.h: directly, never through a proxy; never
// following a redirect, a 3xx being handed back like any other answer; TLS
// peers verified against the system's trust store with host name checks and
// SNI). One per router thread: its kept-alive connections belong to that
// thread's io_context and are used by no other, so the pool takes no lock
// and a request never leaves its thread.
//
// A connection keeps its buffers, its parser's memory (the head's fields in
// an arena of its own) and its time limit from one exchange to the next: a
// request on a kept connection allocates nothing here. Dropping a response
// before its body was read to the end closes its connection; only a body
// read to its end goes back to the pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/task.h"
#include "support/http_idle_pool.h"
#include "support/http_target.h"
#include "support/result.h"

namespace boost::asio::ssl {
class context;
}

namespace tessik::support {
template <class Io>
struct HttpConnection;
}

namespace tessik::local_router::upstream {

using Deadline = support::HttpDeadline;

// How long a new connection may take: to the Ollama server, and to a cloud
// connection (TLS handshake included).
inline constexpr std::chrono::milliseconds kOllamaConnectTimeout{3'000};
inline constexpr std::chrono::milliseconds kCloudConnectTimeout{10'000};

struct UpstreamHeader {
  std::string_view name;
  std::string_view value;
};

struct UpstreamRequest {
  std::string_view method = "POST";
  std::string_view url;  // absolute: http or https, host, optional port, path and query
  std::span<const UpstreamHeader> headers;
  std::string_view body;  // sent with its Content-Length for POST
  // Resolving, connecting and the TLS handshake of a new connection.
  std::chrono::milliseconds connect_timeout{10'000};
};

class UpstreamClient;
// What the connection core runs on here: the router thread's executor, the
// frame pool, and an arena per connection for the head's fields.
struct UpstreamIo;
using UpstreamConnection = support::HttpConnection<UpstreamIo>;

// The answer's head, and its body as it arrives.
class UpstreamResponse {
 public:
  UpstreamResponse();
  UpstreamResponse(UpstreamClient& client, std::unique_ptr<UpstreamConnection> connection);
  UpstreamResponse(UpstreamResponse&&) noexcept;
  UpstreamResponse& operator=(UpstreamResponse&&) noexcept;
  // A connection whose answer was read to its very end returns to the pool.
  ~UpstreamResponse();

  explicit operator bool() const { return connection_ != nullptr; }
  std::uint16_t status() const;
  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;

  // Appends the next piece of the body to `out`: true when bytes were
  // appended, false once the body has ended (nothing appended). Every piece
  // already received goes in at once, up to `max_bytes`. An error when the
  // connection failed or the framing is broken (a TimedOut error when
  // `deadline` passed first: the connection is then closed); the response
  // must not be read again after an error.
  template <class Text>
  Task<support::HttpResult<bool>> read_some(Text& out, Deadline deadline, std::size_t max_bytes = kPieceBytes) {
    auto got = co_await read_piece(deadline, max_bytes);
    if (!got) co_return std::move(got).take_error();
    out.append(piece_data(), *got);
    co_return *got > 0;
  }
  // The same, leaving the piece's bytes (the count given) where piece_data
  // shows them, until the next read.
  Task<support::HttpResult<std::size_t>> read_piece(Deadline deadline, std::size_t max_bytes = kPieceBytes);
  const char* piece_data() const;
  // True once the body has been read to its end: the next read gives false
  // without waiting.
  bool ended() const;

  static constexpr std::size_t kPieceBytes = 64 * 1024;

 private:
  UpstreamClient* client_ = nullptr;
  std::unique_ptr<UpstreamConnection> connection_;
};

class UpstreamClient {
 public:
  struct Options {
    // Finished keep-alive connections kept per upstream; more are closed.
    std::size_t max_idle_per_host = 32;
    // An idle connection older than this is closed instead of reused.
    std::chrono::milliseconds idle_timeout{20'000};
    // The largest response head accepted.
    std::size_t max_head_bytes = 64 * 1024;
  };

  // `tls` is shared by every thread's client; OpenSSL's context may be.
  UpstreamClient(IoExecutor executor, std::shared_ptr<asio::ssl::context> tls, Options options);
  UpstreamClient(IoExecutor executor, std::shared_ptr<asio::ssl::context> tls);
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Sends the request and waits for the response head, failing with a
  // TimedOut error when `deadline` passes before it arrived (connecting
  // included), or with "connecting timed out" when the connect limit came
  // first. Other errors are the transport's own description ("Connection
  // refused", "certificate verify failed", ...). A kept connection that
  // turns out closed before any byte of an answer is replaced by a new one,
  // once. Called on the client's own thread only.
  Task<support::HttpResult<UpstreamResponse>> send(const UpstreamRequest& request, Deadline deadline);

  // Idle connections currently kept (for tests).
  std::size_t idle_connections() const { return idle_.size(); }

  // Creates the TLS context every client shares: the system's trust store,
  // peer verification, TLS 1.2 at least.
  static Result<std::shared_ptr<asio::ssl::context>> make_tls_context();

 private:
  friend class UpstreamResponse;
  std::shared_ptr<const support::HttpTarget> target_for(std::string_view url);

  IoExecutor executor_;
  std::shared_ptr<asio::ssl::context> tls_;
  Options options_;
  support::HttpIdlePool<UpstreamConnection> idle_;
  std::vector<std::shared_ptr<const support::HttpTarget>> targets_;  // the URLs parsed so far, newest last
};

}  // namespace tessik::local_router::upstream
