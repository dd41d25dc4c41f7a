// The connection core of our HTTP/1.1 clients: the general one
// (http_client.h) and the router's client for its upstreams. It opens a
// connection (the name resolved and the connection made under a time limit,
// directly, never through a proxy; TLS verified against the system's trust
// store, with host name checks and SNI), runs one exchange at a time over it
// (the request written, the head read, the body in pieces through bounded
// buffers, each step under the caller's deadline) and hands a finished one
// back for the next exchange (http_idle_pool.h keeps them). It never follows
// a redirect: a 3xx is an answer like any other.
//
// A connection keeps its buffers, its parser's memory and its time limit
// from one exchange to the next: an exchange on a kept connection allocates
// nothing here.
//
// A client says what it runs on through `Io`:
//   Executor        the executor of its sockets, timers and coroutines
//   token()         the completion token of awaited operations, which hands
//                   the error back as a value (asio::as_tuple)
//   FieldMemory     what each connection keeps for a head's fields
//   field_allocator(FieldMemory&)  the allocator of those fields
//
// Heavy (Asio's sockets and TLS, Beast's parser): include it only in the
// clients' own sources.
#pragma once

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_target.h"
#include "support/result.h"
#include "support/socket_deadline.h"

namespace tessik::support {

// The TLS context of a client: the system's trust store, peer verification,
// TLS 1.2 at least. `extra_trusted_pem` adds certificate authorities (PEM),
// for tests that serve TLS under one of their own. Any number of connections
// on any threads may share it.
Result<std::shared_ptr<asio::ssl::context>> make_tls_client_context(std::string_view extra_trusted_pem = {});

// Sizes that bound a connection's buffers.
struct HttpLimits {
  // The largest response head accepted.
  std::size_t max_head_bytes = 64 * 1024;
  // The largest piece of a body handed out at once.
  std::size_t piece_bytes = 64 * 1024;
};

template <class Io, class T>
using HttpTask = asio::awaitable<T, typename Io::Executor>;

namespace http_detail {

// The read buffer's first allocation: most answer heads, and the small
// bodies that come with them, fit in one read.
inline constexpr std::size_t kInitialReadBytes = 16 * 1024;

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
           if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
           return x == y;
         });
}

}  // namespace http_detail

// One connection to a server, with everything it keeps between exchanges.
template <class Io>
struct HttpConnection {
  using Executor = typename Io::Executor;
  using Socket = asio::basic_stream_socket<asio::ip::tcp, Executor>;
  using FieldAllocator = decltype(Io::field_allocator(std::declval<typename Io::FieldMemory&>()));
  using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body, FieldAllocator>;

  HttpConnection(const Executor& executor, const HttpTarget& target, const HttpLimits& limits)
      : socket(executor),
        deadline(executor, socket),
        to_tls(target.tls),
        host(target.host),
        port(target.port),
        limits(limits) {
    buffer.max_size(limits.max_head_bytes + limits.piece_bytes);
    buffer.reserve(std::min(http_detail::kInitialReadBytes, buffer.max_size()));
  }
  ~HttpConnection() {
    parser.reset();  // its fields may live in `fields`
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Runs `fn` with whichever stream carries the bytes.
  template <class Fn>
  auto with_stream(Fn&& fn) {
    if (tls) return fn(*tls);
    return fn(socket);
  }

  // A kept connection is usable when the peer has neither closed it nor sent
  // anything unasked (a TLS close alert, a stray answer).
  bool looks_reusable() {
    if (!socket.is_open()) return false;
    char byte;
    const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Starts a new exchange: a fresh parser over the kept memory.
  void begin(bool head_only) {
    parser.reset();
    parser.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(Io::field_allocator(fields)));
    parser->header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
    parser->body_limit(boost::none);
    parser->eager(true);
    if (head_only) parser->skip(true);
    done = failed = false;
    pending_error = {};
  }

  // Limits the operations that follow to `at`; none for kNoHttpDeadline.
  void arm(HttpDeadline at) {
    armed = at != kNoHttpDeadline;
    if (armed) deadline.arm(at);
  }
  // After them: true when they were cut off by the deadline.
  bool disarm_and_check() {
    if (!armed) return false;
    armed = false;
    deadline.disarm();
    return deadline.expired();
  }

  // Only a connection whose answer was read to its very end, with nothing
  // left over, can carry the next request. Frees the answer's head.
  bool finish_for_reuse() {
    if (!(done && !failed && parser && parser->keep_alive() && buffer.size() == 0)) return false;
    parser.reset();
    return true;
  }

  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& field : parser->get()) {
      const auto n = field.name_string();
      if (http_detail::equals_ignoring_ascii_case(std::string_view(n.data(), n.size()), name))
        return std::string_view(field.value().data(), field.value().size());
    }
    return std::nullopt;
  }

  // True once the body has been read to its end.
  bool ended() const { return !failed && !pending_error && (done || parser->is_done()); }

  Socket socket;
  std::optional<asio::ssl::stream<Socket&>> tls;
  BasicSocketDeadline<Socket> deadline;
  bool armed = false;
  // The server this connection goes to.
  bool to_tls = false;
  std::string host;
  std::string port;
  HttpLimits limits;
  std::chrono::steady_clock::time_point idle_since{};
  // Bytes read but not parsed yet; empty whenever the connection is idle.
  boost::beast::flat_buffer buffer;
  // The request as it goes out.
  std::string out;
  // Where body pieces land before they are handed out, allocated once and
  // never cleared: only the bytes received are copied out.
  std::unique_ptr<char[]> scratch;
  typename Io::FieldMemory fields;
  std::optional<Parser> parser;
  bool done = false;
  bool failed = false;
  // A framing fault found while parsing ahead, reported by the next read.
  boost::system::error_code pending_error;
};

namespace http_detail {

namespace http = boost::beast::http;

// Parses what the buffer holds into the parser; the parser's error, with
// need_more and need_buffer (no more input, or no more room) taken as none.
template <class Io>
boost::system::error_code parse_buffered(HttpConnection<Io>& c) {
  while (c.buffer.size() > 0 && !c.parser->is_done()) {
    boost::system::error_code ec;
    const std::size_t used = c.parser->put(c.buffer.data(), ec);
    c.buffer.consume(used);
    if (ec == http::error::need_more || ec == http::error::need_buffer) return {};
    if (ec) return ec;
    if (used == 0) return {};
  }
  return {};
}

// Reads once more into the buffer: the byte count, or the read's error.
template <class Io>
HttpTask<Io, std::pair<boost::system::error_code, std::size_t>> read_more(HttpConnection<Io>& c) {
  auto& buffer = c.buffer;
  const std::size_t room = buffer.max_size() - buffer.size();
  if (room == 0) co_return std::pair{boost::system::error_code(http::error::buffer_overflow), std::size_t{0}};
  const auto space =
      buffer.prepare(std::min(room, std::max<std::size_t>(kInitialReadBytes, buffer.capacity() - buffer.size())));
  auto [ec, n] = co_await c.with_stream([&](auto& stream) { return stream.async_read_some(space, Io::token()); });
  buffer.commit(n);
  co_return std::pair{ec, n};
}

// After the peer's end of stream: the body may end with it.
template <class Io>
boost::system::error_code on_end_of_stream(HttpConnection<Io>& c, boost::system::error_code ec) {
  const bool tls_truncated = ec == asio::ssl::error::stream_truncated;
  if ((ec == asio::error::eof || tls_truncated) && c.parser->is_header_done() && c.parser->need_eof()) {
    // A body framed by the close ends here (a TLS peer may just close the socket).
    boost::system::error_code end;
    c.parser->put_eof(end);
    return end;
  }
  if (ec == asio::error::eof && !c.parser->got_some()) return http::error::end_of_stream;
  if (ec == asio::error::eof) return http::error::partial_message;
  return ec;
}

// Writes the request and reads the response head.
template <class Io>
HttpTask<Io, boost::system::error_code> send_and_read_head(HttpConnection<Io>& c) {
  auto [wec, wn] =
      co_await c.with_stream([&](auto& stream) { return asio::async_write(stream, asio::buffer(c.out), Io::token()); });
  (void)wn;
  if (wec) co_return wec;
  for (;;) {
    if (const auto ec = parse_buffered(c)) co_return ec;
    if (c.parser->is_header_done()) co_return boost::system::error_code{};
    auto [ec, n] = co_await read_more(c);
    (void)n;
    if (ec == http::error::buffer_overflow) co_return http::error::header_limit;
    if (ec) co_return on_end_of_stream(c, ec);
  }
}

}  // namespace http_detail

// Resolves, connects and, for https, shakes hands, all within `connect_limit`
// or by `deadline`, whichever comes first: a TimedOut error when the deadline
// came first, kHttpConnectTimedOut when the limit did; other errors are the
// transport's own description ("Connection refused", "certificate verify
// failed", ...). The connection's operations complete on `executor`.
template <class Io>
HttpTask<Io, HttpResult<std::unique_ptr<HttpConnection<Io>>>> open_http_connection(
    typename Io::Executor executor, asio::ssl::context& tls, const HttpTarget& target, const HttpLimits& limits,
    std::chrono::milliseconds connect_limit, HttpDeadline deadline) {
  using Executor = typename Io::Executor;
  using tcp = asio::ip::tcp;
  const auto now = std::chrono::steady_clock::now();
  const bool callers_limit = deadline - now <= connect_limit;
  const auto until = callers_limit ? deadline : now + connect_limit;
  auto timed_out = [&] { return callers_limit ? http_timed_out() : http_error(std::string(kHttpConnectTimedOut)); };

  auto conn = std::make_unique<HttpConnection<Io>>(executor, target, limits);
  std::vector<tcp::endpoint> endpoints;
  if (target.host_is_address) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(target.host, ec);
    if (ec) co_return http_error(ec.message());
    endpoints.emplace_back(address, target.port_number);
  } else {
    // A name: resolved on Asio's resolver thread, given up when time runs
    // out. The timer's callback may run after the resolution ended, so what
    // it touches is shared with it.
    struct Resolving {
      Resolving(const Executor& executor, HttpDeadline until) : resolver(executor), timer(executor, until) {}
      asio::ip::basic_resolver<tcp, Executor> resolver;
      asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>
          timer;
      bool late = false;
    };
    auto resolving = std::make_shared<Resolving>(executor, until);
    resolving->timer.async_wait([resolving](const boost::system::error_code& ec) {
      if (ec) return;
      resolving->late = true;
      resolving->resolver.cancel();
    });
    auto [ec, results] = co_await resolving->resolver.async_resolve(target.host, target.port, Io::token());
    resolving->timer.cancel();
    if (resolving->late) co_return timed_out();
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) co_return http_error(ec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  conn->arm(until);
  auto [cec, endpoint] = co_await asio::async_connect(conn->socket, endpoints, Io::token());
  (void)endpoint;
  if (cec == asio::error::operation_aborted) {
    if (conn->disarm_and_check()) co_return timed_out();
    throw boost::system::system_error(cec);
  }
  if (cec) co_return http_error(cec.message());
  boost::system::error_code ignored;
  conn->socket.set_option(tcp::no_delay(true), ignored);
  if (target.tls) {
    conn->tls.emplace(conn->socket, tls);
    auto* native = conn->tls->native_handle();
    if (!target.host_is_address && !SSL_set_tlsext_host_name(native, target.host.c_str()))
      co_return http_error("cannot set the TLS server name");
    conn->tls->set_verify_callback(asio::ssl::host_name_verification(target.host));
    auto [hec] = co_await conn->tls->async_handshake(asio::ssl::stream_base::client, Io::token());
    if (hec == asio::error::operation_aborted) {
      if (conn->disarm_and_check()) co_return timed_out();
      throw boost::system::system_error(hec);
    }
    if (hec) co_return http_error(hec.message());
  }
  conn->disarm_and_check();
  co_return std::move(conn);
}

// Writes a request into `out`: the Host header first, then `headers` (each
// with `name` and `value`), then the body's length when there is a body or
// the method carries one.
template <class Headers>
void write_http_request(std::string& out, std::string_view method, const HttpTarget& target, const Headers& headers,
                        std::string_view body) {
  out.clear();
  out.append(method).append(" ").append(target.path).append(" HTTP/1.1\r\nHost: ").append(target.host_header);
  out.append("\r\n");
  for (const auto& h : headers) out.append(h.name).append(": ").append(h.value).append("\r\n");
  if (!body.empty() || method == "POST" || method == "PUT")
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", body.size());
  out.append("\r\n").append(body);
}

// One request and its answer's head, over a kept connection from `pool`
// (anything with `take(const HttpTarget&)`) or a new one. A kept connection
// that turns out closed before any byte of an answer is replaced by a new
// one, once. The errors of open_http_connection, and a TimedOut error when
// `deadline` passes before the head has arrived.
template <class Io, class Pool, class Headers>
HttpTask<Io, HttpResult<std::unique_ptr<HttpConnection<Io>>>> send_http_request(
    typename Io::Executor executor, Pool& pool, asio::ssl::context& tls, const HttpLimits& limits,
    const HttpTarget& target, std::string_view method, const Headers& headers, std::string_view body,
    std::chrono::milliseconds connect_limit, HttpDeadline deadline) {
  for (int round = 0; round < 2; ++round) {
    auto conn = round == 0 ? pool.take(target) : nullptr;
    const bool reused = conn != nullptr;
    if (!conn) {
      auto opened = co_await open_http_connection<Io>(executor, tls, target, limits, connect_limit, deadline);
      if (!opened) co_return std::move(opened).take_error();
      conn = std::move(opened).value();
    }
    conn->begin(method == "HEAD");
    write_http_request(conn->out, method, target, headers, body);
    conn->arm(deadline);
    const auto ec = co_await http_detail::send_and_read_head(*conn);
    const bool timed_out = conn->disarm_and_check();
    if (ec == asio::error::operation_aborted) {
      if (timed_out) co_return http_timed_out();
      throw boost::system::system_error(ec);
    }
    if (!ec) co_return std::move(conn);
    conn->failed = true;
    if (!(reused && !conn->parser->got_some())) co_return http_error(ec.message());
  }
  co_return http_error("the connection was closed");
}

// The next piece of the body, at most `max_bytes` (and the connection's
// piece size), left in `c.scratch`: its length, or 0 once the body has
// ended. Every piece already received goes in at once. An error when the
// connection failed or the framing is broken (a TimedOut error when
// `deadline` passed first); the answer must not be read again after an error.
template <class Io>
HttpTask<Io, HttpResult<std::size_t>> read_http_piece(HttpConnection<Io>& c, HttpDeadline deadline,
                                                      std::size_t max_bytes) {
  if (c.failed) co_return http_error("the response cannot be read after an error");
  if (c.done || c.parser->is_done()) {
    c.done = true;
    co_return std::size_t{0};
  }
  if (c.pending_error) {
    c.failed = true;
    co_return http_error(c.pending_error.message());
  }
  if (!c.scratch) c.scratch = std::make_unique_for_overwrite<char[]>(c.limits.piece_bytes);
  max_bytes = std::min(max_bytes, c.limits.piece_bytes);
  auto& body = c.parser->get().body();
  body.data = c.scratch.get();
  body.size = max_bytes;
  // What the parser has written, once the piece is over.
  auto got = [&] { return max_bytes - body.size; };
  for (;;) {
    if (const auto ec = http_detail::parse_buffered(c)) {
      if (got() == 0) {
        (void)c.disarm_and_check();
        c.failed = true;
        co_return http_error(ec.message());
      }
      c.pending_error = ec;  // reported by the next read, after this piece
    }
    if (c.parser->is_done()) c.done = true;
    if (got() > 0 || c.done) break;
    // Only a piece that needs a read waits, so only then is there a limit.
    if (!c.armed) c.arm(deadline);
    auto [ec, n] = co_await http_detail::read_more(c);
    (void)n;
    if (ec == asio::error::operation_aborted) {
      if (c.disarm_and_check()) {
        c.failed = true;
        co_return http_timed_out();
      }
      throw boost::system::system_error(ec);
    }
    if (ec) {
      const auto end = http_detail::on_end_of_stream(c, ec);
      if (end) {
        (void)c.disarm_and_check();
        c.failed = true;
        co_return http_error(end.message());
      }
      if (c.parser->is_done()) c.done = true;
      break;
    }
  }
  (void)c.disarm_and_check();
  co_return got();
}

}  // namespace tessik::support
