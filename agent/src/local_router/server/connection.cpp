// The listening side: the accept loop admits at most `max_connections`
// connections, and only from loopback peers; each connection is served as
// HTTP/1.1 on its own strand, one request after another, until the client
// leaves, a time limit passes or the server shuts down.
#include <cstdio>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <fmt/format.h>

#include "local_router/server/bound_server.h"
#include "local_router/server/handlers.h"
#include "local_router/server/request_guard.h"
#include "local_router/server/router_shared.h"
#include "support/socket_deadline.h"

namespace tessik::local_router::server {

namespace asio = support::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using support::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kReadBufferBytes = 65536;
// Allocated at once, so that a request head and a small body arrive in one read.
constexpr std::size_t kInitialReadBytes = 16 * 1024;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Event = asio::experimental::channel<void(boost::system::error_code)>;

bool is_loopback(const tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes()[0] == 127;
    return v6.is_loopback();
  }
  return false;
}

// One connection's socket and read buffer.
struct Connection {
  Connection(tcp::socket s, ServerCtx c)
      : socket(std::move(s)), ctx(std::move(c)), buffer(kReadBufferBytes), deadline(socket.get_executor(), socket) {
    buffer.reserve(kInitialReadBytes);
  }
  tcp::socket socket;
  ServerCtx ctx;
  beast::flat_buffer buffer;
  // One time limit at a time on the socket's operations (header, body,
  // writes); a connection's requests cost no timer calls.
  support::SocketDeadline deadline;

  // Runs one socket operation under the time limit and gives its error
  // (operation_aborted with `deadline.expired()` when the time ran out).
  template <class Op>
  awaitable<boost::system::error_code> within(std::chrono::milliseconds limit, Op op) {
    return until(support::SocketDeadline::Clock::now() + limit, std::move(op));
  }
  // The same with a deadline that several operations share; `transferred`
  // receives the operation's byte count.
  template <class Op>
  awaitable<boost::system::error_code> until(support::SocketDeadline::Clock::time_point at, Op op,
                                             std::size_t* transferred = nullptr) {
    deadline.arm(at);
    auto [ec, n] = co_await op();
    if (transferred) *transferred = n;
    deadline.disarm();
    if (ec == asio::error::operation_aborted && !deadline.expired()) throw boost::system::system_error(ec);
    co_return ec;
  }
};

// Watches the client while its request is answered: a read on the socket
// that ends only when the client closes or resets the connection, and then
// cancels the answer. Bytes of a pipelined next request are kept in the
// buffer for it; once the buffer is full, watching stops until the reply is
// done. Callbacks rather than a second task: the watch costs one read.
class ClientWatch {
 public:
  explicit ClientWatch(Connection& conn)
      : state_(std::make_shared<State>(conn.socket, conn.buffer)) {}
  ~ClientWatch() {
    // Unwinding with the read still pending: stop it before the buffer goes.
    if (state_->reading) {
      boost::system::error_code ignored;
      state_->socket->cancel(ignored);
    }
    state_->socket = nullptr;
  }
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // What cancels the answer when the client goes.
  const std::shared_ptr<support::CancelScope>& answer_scope() const { return state_->answer; }
  bool client_gone() const { return state_->gone; }

  // Starts watching, once the request body has been read.
  void start() {
    if (!state_->started) {
      state_->started = true;
      read_next(state_);
    }
  }

  // Ends the watch after the exchange; waits for a read in flight, whose
  // bytes belong to the next request.
  awaitable<void> stop() {
    state_->stopping = true;
    if (!state_->reading) co_return;
    boost::system::error_code ignored;
    state_->socket->cancel(ignored);
    (void)co_await state_->read_done.async_receive(kTuple);
  }

 private:
  struct State {
    State(tcp::socket& s, beast::flat_buffer& b) : socket(&s), buffer(&b), read_done(s.get_executor(), 1) {}
    tcp::socket* socket;  // none once the watch is gone
    beast::flat_buffer* buffer;
    std::shared_ptr<support::CancelScope> answer = std::make_shared<support::CancelScope>();
    Event read_done;
    bool started = false;
    bool reading = false;
    bool stopping = false;
    bool gone = false;
  };

  static void read_next(const std::shared_ptr<State>& state) {
    auto& buffer = *state->buffer;
    if (buffer.size() >= kReadBufferBytes) return;  // nothing more can be kept
    state->reading = true;
    state->socket->async_read_some(
        buffer.prepare(kReadBufferBytes - buffer.size()),
        [state](const boost::system::error_code& ec, std::size_t n) {
          state->reading = false;
          if (!state->socket) return;
          state->buffer->commit(n);
          // Whatever ended the read (the client, a reset, a time limit that
          // cancelled the socket's operations), the client is gone, also
          // when the end arrives just as the watch stops: a socket that has
          // reported its end says so only once, so it is never read again.
          const bool stopped_by_us = state->stopping && ec == asio::error::operation_aborted;
          if (ec && !stopped_by_us) state->gone = true;
          if (state->stopping) {
            state->read_done.try_send(boost::system::error_code{});
            return;
          }
          if (!ec) return read_next(state);
          state->answer->cancel();
        });
  }

  std::shared_ptr<State> state_;
};

// The request body, read from the connection under the caller's limits; it
// starts the client watch once the socket is free to watch.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(Connection& conn, http::request_parser<http::string_body>& parser, ClientWatch& watch)
      : conn_(conn), parser_(parser), watch_(watch) {}

  awaitable<std::variant<std::string, BodyError>> read_all(std::uint64_t max_bytes,
                                                           std::chrono::milliseconds limit) override {
    if (read_) co_return BodyError::Failed;
    read_ = true;
    parser_.body_limit(max_bytes);
    if (!parser_.is_done()) {
      if (parser_.get()[http::field::expect] == "100-continue") {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        const auto sent = co_await conn_.within(conn_.ctx.shared->limits.write_timeout,
                                                [&] { return http::async_write(conn_.socket, go_on, kTuple); });
        if (sent) co_return BodyError::Failed;
      }
      const auto read = co_await conn_.within(
          limit, [&] { return http::async_read(conn_.socket, conn_.buffer, parser_, kTuple); });
      if (conn_.deadline.expired()) co_return BodyError::TimedOut;
      if (read == http::error::body_limit) co_return BodyError::TooLarge;
      if (read) co_return BodyError::Failed;
    }
    watch_.start();
    co_return std::move(parser_.get().body());
  }

 private:
  Connection& conn_;
  http::request_parser<http::string_body>& parser_;
  ClientWatch& watch_;
  bool read_ = false;
};

// Statuses whose replies never carry a body.
bool forbids_body(unsigned status) { return status < 200 || status == 204 || status == 304; }

// `head_only`: the reply to HEAD, whose head announces the body it leaves out.
awaitable<bool> write_whole(Connection& conn, Response& response, bool keep_alive, bool head_only) {
  http::response<http::span_body<const char>> message{static_cast<http::status>(response.status), 11};
  for (const auto& [name, value] : response.headers) message.insert(name, value);
  // The body stays with the response: its request's guard reads it last.
  if (!forbids_body(response.status))
    message.body() = http::span_body<const char>::value_type(response.body.data(), response.body.size());
  message.keep_alive(keep_alive);
  message.prepare_payload();
  if (head_only) {
    http::response_serializer<http::span_body<const char>> serializer(message);
    co_return !co_await conn.within(conn.ctx.shared->limits.write_timeout,
                                    [&] { return http::async_write_header(conn.socket, serializer, kTuple); });
  }
  co_return !co_await conn.within(conn.ctx.shared->limits.write_timeout,
                                  [&] { return http::async_write(conn.socket, message, kTuple); });
}

template <class Buffers>
awaitable<bool> write_buffers(Connection& conn, const Buffers& buffers) {
  co_return !co_await conn.within(conn.ctx.shared->limits.write_timeout,
                                  [&] { return asio::async_write(conn.socket, buffers, kTuple); });
}

// Writes the reply; false when the connection cannot go on afterwards.
awaitable<bool> write_response(Connection& conn, Response& response, bool keep_alive, bool head_only) {
  if (!response.stream || head_only || forbids_body(response.status)) {
    // Written or abandoned, the answer ends its request's accounting.
    struct Account {
      Response& response;
      ~Account() {
        if (response.guard) response.guard->read_usage(response.body);
        response.guard.reset();
      }
    } account{response};
    response.stream.reset();
    co_return co_await write_whole(conn, response, keep_alive, head_only) && keep_alive;
  }
  http::response<http::empty_body> head{static_cast<http::status>(response.status), 11};
  for (const auto& [name, value] : response.headers) head.insert(name, value);
  head.keep_alive(keep_alive);
  head.chunked(true);
  // The head waits for the first frame, which is always at hand, and every
  // frame that can be had without waiting joins the same write: one write
  // per upstream read, and a short answer's head, events and end in one.
  // A client that stops reading is cut off after the write limit.
  std::ostringstream head_text;
  head_text << head.base();
  std::string out = std::move(head_text).str();
  for (bool ended = false; !ended;) {
    do {
      auto frame = co_await response.stream->next();
      if (!frame) {
        ended = true;
        break;
      }
      if (frame->empty()) continue;  // an empty chunk would end the body
      out += fmt::format("{:x}\r\n", frame->size());
      out += *frame;
      out += "\r\n";
    } while (response.stream->ready());
    if (ended) {
      response.stream.reset();
      out += "0\r\n\r\n";
    }
    if (!out.empty() && !co_await write_buffers(conn, asio::buffer(out))) co_return false;
    out.clear();
  }
  co_return keep_alive;
}

// Handles one parsed request and writes its reply.
awaitable<bool> exchange(Connection& conn, http::request_parser<http::string_body>& parser, ClientWatch& watch) {
  auto& message = parser.get();
  Request request;
  request.method = std::string_view(message.method_string().data(), message.method_string().size());
  request.target = std::string_view(message.target().data(), message.target().size());
  request.headers.items.reserve(16);
  for (const auto& field : message)
    request.headers.items.push_back({std::string_view(field.name_string().data(), field.name_string().size()),
                                     std::string_view(field.value().data(), field.value().size())});
  ConnectionBody body(conn, parser, watch);
  request.body = &body;
  // A request without a body leaves the socket to the client watch at once.
  if (parser.is_done()) watch.start();
  auto response = co_await handle(conn.ctx, request);
  // A body left unread cannot be skipped over safely: close after the reply.
  const bool keep_alive = parser.keep_alive() && parser.is_done();
  co_return co_await write_response(conn, response, keep_alive, message.method() == http::verb::head);
}

awaitable<void> reply_and_close(Connection& conn, http::status status) {
  http::response<http::empty_body> message{status, 11};
  message.keep_alive(false);
  message.prepare_payload();
  (void)co_await conn.within(conn.ctx.shared->limits.write_timeout,
                             [&] { return http::async_write(conn.socket, message, kTuple); });
}

// Skips the empty lines before a request line, as HTTP/1.1 servers do (a
// client may end a body with a line break of its own), reading until
// something else arrives; the read's error, if any.
awaitable<boost::system::error_code> skip_empty_lines(Connection& conn,
                                                      support::SocketDeadline::Clock::time_point deadline) {
  for (;;) {
    const auto bytes = conn.buffer.data();
    const auto* text = static_cast<const char*>(bytes.data());
    std::size_t blank = 0;
    while (blank < bytes.size() && (text[blank] == '\r' || text[blank] == '\n')) ++blank;
    conn.buffer.consume(blank);
    if (conn.buffer.size() > 0) co_return boost::system::error_code{};
    std::size_t got = 0;
    const auto ec = co_await conn.until(
        deadline, [&] { return conn.socket.async_read_some(conn.buffer.prepare(kInitialReadBytes), kTuple); }, &got);
    conn.buffer.commit(got);
    if (ec) co_return ec;
  }
}

awaitable<void> serve_requests(Connection& conn) {
  const auto& limits = conn.ctx.shared->limits;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kReadBufferBytes));
    parser.body_limit(boost::none);  // the declared length is judged by chat handling
    // The head's time limit counts from the moment the connection is ready
    // for it, empty lines included.
    const auto head_deadline = support::SocketDeadline::Clock::now() + limits.header_timeout;
    auto head_error = co_await skip_empty_lines(conn, head_deadline);
    if (!head_error)
      head_error = co_await conn.until(
          head_deadline, [&] { return http::async_read_header(conn.socket, conn.buffer, parser, kTuple); });
    if (conn.deadline.expired()) co_return;  // no complete head in time: closed without a reply
    if (const auto ec = head_error) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        // The parser keeps the request line once it has read it whole; without
        // it, the line alone did not fit: its target is too long.
        const bool line_complete = !parser.get().target().empty();
        co_await reply_and_close(conn, line_complete ? http::status::request_header_fields_too_large
                                                     : http::status::uri_too_long);
      } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await reply_and_close(conn, http::status::bad_request);
      }
      co_return;
    }
    if (parser.upgrade()) {
      // No protocol upgrades: answer the request as plain HTTP.
    }
    // The exchange runs in a cancellation scope of its own, which the client
    // watch ends when the client goes (the server's shutdown reaches it too).
    ClientWatch watch(conn);
    bool go_on = false;
    std::exception_ptr failure;
    try {
      go_on = co_await support::run_cancellable(exchange(conn, parser, watch), watch.answer_scope());
    } catch (...) {
      failure = std::current_exception();
    }
    if (watch.client_gone()) co_return;
    if (failure) std::rethrow_exception(failure);
    co_await watch.stop();
    if (!go_on || watch.client_gone()) co_return;
  }
}

// The requests of one connection, ending normally whatever happens: a fault
// is handed out through `failure`. The race below ends only when one side
// succeeds, so a side that threw would leave the connection waiting for the
// shutdown with its socket and its slot.
awaitable<void> serve_requests_caught(Connection& conn, std::exception_ptr& failure) {
  try {
    co_await serve_requests(conn);
  } catch (...) {
    failure = std::current_exception();
  }
}

awaitable<void> serve_connection(tcp::socket socket, ServerCtx ctx, std::shared_ptr<support::Watch<bool>> shutdown,
                                 std::uint64_t seen) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  Connection conn(std::move(socket), std::move(ctx));
  std::exception_ptr failure;
  co_await (serve_requests_caught(conn, failure) || shutdown->changed(seen));
  conn.socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn.socket.close(ignored);
  // The task's end reports it, once the connection is closed.
  if (failure) std::rethrow_exception(failure);
}

struct LiveConnections {
  std::mutex mutex;
  std::size_t count = 0;
  support::Watch<std::size_t> ended{0};  // bumped whenever a connection ends
};

awaitable<void> accept_loop(tcp::acceptor acceptor, ServerCtx ctx, std::shared_ptr<support::Watch<bool>> shutdown) {
  const auto seen = shutdown->get().version;
  auto live = std::make_shared<LiveConnections>();
  const auto executor = acceptor.get_executor();  // each connection gets a strand of its own
  const std::size_t max_connections = ctx.shared->limits.max_connections;
  for (;;) {
    auto strand = asio::make_strand(executor);
    auto next = co_await (acceptor.async_accept(strand, kTuple) || shutdown->changed(seen));
    if (next.index() == 1) break;
    auto [ec, socket] = std::move(std::get<0>(next));
    if (ec) {
      // Out of descriptors, say: pause, then go on accepting.
      asio::steady_timer pause(executor, kAcceptRetry);
      auto waited = co_await (pause.async_wait(asio::use_awaitable) || shutdown->changed(seen));
      if (waited.index() == 1) break;
      continue;
    }
    boost::system::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    bool admitted = !peer_error && is_loopback(peer);
    if (admitted) {
      std::lock_guard lock(live->mutex);
      admitted = live->count < max_connections;
      if (admitted) ++live->count;
    }
    if (!admitted) {
      // Closed at once, without reading or writing a byte.
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    asio::co_spawn(strand, serve_connection(std::move(socket), ctx, shutdown, seen),
                   [live](std::exception_ptr failure) {
                     if (failure) {
                       try {
                         std::rethrow_exception(failure);
                       } catch (const boost::system::system_error& e) {
                         if (e.code() != asio::error::operation_aborted)
                           std::fprintf(stderr, "local router: a connection task failed: %s\n", e.what());
                       } catch (const std::exception& e) {
                         std::fprintf(stderr, "local router: a connection task failed: %s\n", e.what());
                       } catch (...) {
                         std::fprintf(stderr, "local router: a connection task failed: an unknown error\n");
                       }
                     }
                     {
                       std::lock_guard lock(live->mutex);
                       --live->count;
                     }
                     live->ended.modify([](std::size_t& n) { ++n; });
                   });
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  // Every connection watches the same signal and closes itself; wait for all.
  for (;;) {
    const auto version = live->ended.get().version;
    {
      std::lock_guard lock(live->mutex);
      if (live->count == 0) break;
    }
    co_await live->ended.changed(version);
  }
}

}  // namespace

struct ServerHandle::State {
  std::uint16_t port = 0;
  std::shared_ptr<support::Watch<bool>> shutdown = std::make_shared<support::Watch<bool>>(false);
  // 0 while the accept loop runs; 1 once it ended.
  support::Watch<int> ended{0};
  std::string failure;  // set before `ended` when the loop ended abnormally
};

std::uint16_t ServerHandle::port() const { return state_->port; }

void ServerHandle::stop() { state_->shutdown->set(true); }

awaitable<void> ServerHandle::shutdown() {
  stop();
  auto snapshot = state_->ended.get();
  while (snapshot.value == 0) snapshot = co_await state_->ended.changed(snapshot.version);
  if (!state_->failure.empty())
    std::fprintf(stderr, "local router: server task ended abnormally: %s\n", state_->failure.c_str());
}

struct BoundServer::Impl {
  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

BoundServer::BoundServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BoundServer::BoundServer(BoundServer&&) noexcept = default;
BoundServer& BoundServer::operator=(BoundServer&&) noexcept = default;
BoundServer::~BoundServer() = default;

std::uint16_t BoundServer::port() const { return impl_->port; }

Result<BoundServer> BoundServer::bind(asio::any_io_executor executor, std::uint16_t port) {
  auto impl = std::make_unique<Impl>(Impl{executor, tcp::acceptor(executor), 0});
  auto& acceptor = impl->acceptor;
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use)
    return fail("Port {} is already in use. Pick another port in the router settings.", port);
  if (ec) return fail("Cannot listen on 127.0.0.1:{}: {}", port, ec.message());
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return fail("Cannot read the listening address: {}", ec.message());
  impl->port = local.port();
  return BoundServer(std::move(impl));
}

ServerHandle BoundServer::serve(std::shared_ptr<RouterShared> shared) && {
  auto state = std::make_shared<ServerHandle::State>();
  state->port = impl_->port;
  ServerCtx ctx{std::move(shared), impl_->port};
  // The loop races accepting against the shutdown signal; races belong on a
  // strand, since Asio's cancellation is not thread-safe.
  asio::co_spawn(asio::make_strand(impl_->executor),
                 accept_loop(std::move(impl_->acceptor), std::move(ctx), state->shutdown),
                 [state](std::exception_ptr failure) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       state->failure = e.what();
                     }
                   }
                   state->ended.set(1);
                 });
  return ServerHandle(std::move(state));
}

}  // namespace tessik::local_router::server
