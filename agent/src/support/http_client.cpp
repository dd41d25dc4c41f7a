/*
 * Puts a thread-shared client in front of the connection core. A send parses the URL, takes a kept
 * connection or opens one, gets the response head and hands the connection to an HttpResponse.
 * Body reads then use that connection directly, without the pool's lock, and destroying the
 * response either pools or closes it. Client, sends and responses share ownership of the pool and
 * TLS context, so a response may outlive its client.
 */
#include "support/http_client.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "support/http_connection.h"
#include "support/http_idle_pool.h"

namespace tessik::support {

namespace http_client_detail {

// What the connection core runs on here: whichever executor the calling
// coroutine has, and the heap for a head's fields.
struct ClientIo {
  using Executor = asio::any_io_executor;
  static auto token() { return asio::as_tuple(asio::use_awaitable); }
  struct FieldMemory {};
  static std::allocator<char> field_allocator(FieldMemory&) { return {}; }
};

using Connection = HttpConnection<ClientIo>;

}  // namespace http_client_detail

using http_client_detail::ClientIo;
using http_client_detail::Connection;

namespace {

// A client sends to the same few URLs over and over: each thread remembers
// the last one it parsed.
Result<HttpTarget> parse_target(std::string_view text) {
  thread_local std::optional<HttpTarget> last;
  if (last && last->url == text) return *last;
  auto parsed = parse_http_target(text);
  // A failed parse leaves the earlier entry in place. Callers get copies, so replacing the entry
  // cannot disturb a send that is still waiting.
  if (parsed) last = *parsed;
  return parsed;
}

}  // namespace

struct HttpClient::Shared {
  Shared(const HttpClientOptions& options, std::shared_ptr<asio::ssl::context> tls)
      : options(options),
        tls(std::move(tls)),
        limits{.max_head_bytes = options.max_head_bytes, .piece_bytes = options.read_chunk_bytes},
        idle(HttpIdlePool<Connection>::Limits{.max_per_host = options.max_idle_per_host,
                                              .idle_timeout = options.idle_timeout}) {}

  // The pool as the connection core takes from it; any thread may send.
  std::unique_ptr<Connection> take(const HttpTarget& target) {
    // Held for the pool's bookkeeping only: connecting happens after `take` has returned, so a
    // slow server does not block other threads.
    std::lock_guard lock(mutex);
    return idle.take(target);
  }
  void put(std::unique_ptr<Connection> conn) {
    std::lock_guard lock(mutex);
    idle.put(std::move(conn));
  }

  HttpClientOptions options;
  std::shared_ptr<asio::ssl::context> tls;
  // With the default options a connection's read buffer may grow to 64 KiB + 64 KiB = 128 KiB,
  // head and piece together.
  HttpLimits limits;
  mutable std::mutex mutex;
  HttpIdlePool<Connection> idle;
};

struct HttpResponse::Impl {
  std::shared_ptr<HttpClient::Shared> shared;
  std::unique_ptr<Connection> conn;

  // Only a read sets `done`, so even an answer without a body, such as a 204, must be read once
  // for its connection to be kept. Otherwise `conn` is destroyed here and its socket closes.
  ~Impl() {
    if (conn && conn->finish_for_reuse()) shared->put(std::move(conn));
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const {
  return static_cast<std::uint16_t>(impl_->conn->parser->get().result_int());
}

bool HttpResponse::ended() const { return impl_->conn->ended(); }

// The view points into the parser's head, which is freed with the response: copy the value to keep
// it longer.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const { return impl_->conn->header(name); }

namespace {

// Holds a bare reference and fills the connection's one scratch buffer, so the response must
// outlive the read and reads must not overlap.
awaitable<HttpResult<std::optional<std::string>>> read_piece(Connection& conn, HttpDeadline deadline) {
  auto got = co_await read_http_piece(conn, deadline, conn.limits.piece_bytes);
  if (!got) co_return std::move(got).take_error();
  if (*got == 0) co_return std::optional<std::string>{};
  // Copied because the next read overwrites `scratch`: 1,500 bytes received give a 1,500-byte
  // string, whatever the buffer's size.
  co_return std::optional<std::string>{std::string(conn.scratch.get(), *got)};
}

awaitable<HttpResult<std::unique_ptr<HttpResponse>>> send_request(std::shared_ptr<HttpClient::Shared> shared,
                                                                  HttpRequest request, HttpDeadline deadline) {
  auto target = parse_target(request.url);
  if (!target) co_return http_error(target.error());
  // Stays valid after `shared` is moved below, since the response then owns the same object.
  auto& s = *shared;
  // A new connection is bound to this executor; a kept one stays on the executor it was opened
  // with.
  const auto executor = co_await asio::this_coro::executor;
  auto sent = co_await send_http_request<ClientIo>(executor, s, *s.tls, s.limits, *target, request.method,
                                                   request.headers, request.body, s.options.connect_timeout, deadline);
  if (!sent) co_return std::move(sent).take_error();
  auto impl = std::make_unique<HttpResponse::Impl>();
  impl->shared = std::move(shared);
  impl->conn = std::move(sent).value();
  co_return std::make_unique<HttpResponse>(std::move(impl));
}

}  // namespace

awaitable<HttpResult<std::optional<std::string>>> HttpResponse::read_some() {
  return read_piece(*impl_->conn, kNoHttpDeadline);
}

awaitable<HttpResult<std::optional<std::string>>> HttpResponse::read_some(HttpDeadline deadline) {
  return read_piece(*impl_->conn, deadline);
}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto tls = make_tls_client_context(options.extra_trusted_pem);
  if (!tls) return std::move(tls).take_error();
  return HttpClient(std::make_shared<Shared>(options, std::move(tls).value()));
}

std::size_t HttpClient::idle_connections() const {
  std::lock_guard lock(shared_->mutex);
  // A snapshot: other threads may change the count once the lock is released.
  return shared_->idle.size();
}

// A plain function in front of the coroutine: GCC 12 destroys a braced-list
// argument of a coroutine twice, and callers like to write one here.
awaitable<HttpResult<std::unique_ptr<HttpResponse>>> HttpClient::send(HttpRequest request) const {
  return send_request(shared_, std::move(request), kNoHttpDeadline);
}

awaitable<HttpResult<std::unique_ptr<HttpResponse>>> HttpClient::send(HttpRequest request,
                                                                      HttpDeadline deadline) const {
  return send_request(shared_, std::move(request), deadline);
}

}  // namespace tessik::support
