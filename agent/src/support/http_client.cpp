#include "support/http_client.h"

#include <sys/socket.h>

#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "support/async.h"
#include "support/socket_deadline.h"

namespace tessik::support {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Where a URL says to connect, and what to send as its target.
struct Target {
  bool tls = false;
  std::string host;         // for resolving: a name or an address without brackets
  std::string port;         // decimal
  std::string host_header;  // as the Host header carries it
  std::string path;         // path and query, at least "/"
  bool host_is_address = false;
  std::string pool_key() const { return (tls ? "https://" : "http://") + host + ":" + port; }
};

Result<Target> parse_target_uncached(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail("invalid URL");
  const auto& url = *parsed;
  Target t;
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
  t.port = url.has_port() && !url.port().empty() ? std::string(url.port()) : (t.tls ? "443" : "80");
  t.host_header = std::string(url.encoded_host());
  if (url.has_port() && !url.port().empty()) t.host_header += ":" + std::string(url.port());
  t.path = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) t.path += "?" + std::string(url.encoded_query());
  return t;
}

// The read buffer's first allocation: most answer heads, and the small
// bodies that come with them, fit in one read.
constexpr std::size_t kInitialReadBytes = 16 * 1024;

// A client sends to the same few URLs over and over: each thread remembers
// the last one it parsed.
Result<Target> parse_target(std::string_view text) {
  thread_local std::optional<std::pair<std::string, Target>> last;
  if (last && last->first == text) return last->second;
  auto parsed = parse_target_uncached(text);
  if (parsed) last.emplace(std::string(text), *parsed);
  return parsed;
}

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::optional<ssl::stream<tcp::socket&>> tls;
  std::chrono::steady_clock::time_point idle_since{};
  // Bytes read but not parsed yet; empty whenever the connection is idle.
  beast::flat_buffer buffer;
  // Where body pieces land before they are handed out, allocated once per
  // connection and never cleared: only the bytes received are copied out.
  std::unique_ptr<char[]> body_scratch;
  std::size_t body_scratch_bytes = 0;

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
};

}  // namespace

struct HttpClient::Shared {
  HttpClientOptions options;
  ssl::context tls_context{ssl::context::tls_client};
  mutable std::mutex mutex;
  std::map<std::string, std::deque<std::unique_ptr<Connection>>> idle;

  std::unique_ptr<Connection> take_idle(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    while (!it->second.empty()) {
      auto conn = std::move(it->second.back());
      it->second.pop_back();
      if (now - conn->idle_since < options.idle_timeout && conn->looks_reusable()) return conn;
    }
    return nullptr;
  }

  void put_idle(const std::string& key, std::unique_ptr<Connection> conn) {
    if (options.max_idle_per_host == 0) return;
    conn->idle_since = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    auto& list = idle[key];
    if (list.size() >= options.max_idle_per_host) list.pop_front();
    list.push_back(std::move(conn));
  }
};

struct HttpResponse::Impl {
  std::shared_ptr<HttpClient::Shared> shared;
  std::string pool_key;
  std::unique_ptr<Connection> conn;
  http::response_parser<http::buffer_body> parser;
  // The limit on this exchange's socket operations, made on first use with
  // a deadline, on the executor of the coroutine that reads.
  std::optional<SocketDeadline> deadline;
  bool done = false;
  bool failed = false;
  // A framing fault found while parsing ahead, reported by the next read.
  boost::system::error_code pending_error;

  ~Impl() {
    // Only a connection whose answer was read to its very end, with nothing
    // left over, can carry the next request.
    deadline.reset();
    if (conn && done && !failed && parser.keep_alive() && conn->buffer.size() == 0)
      shared->put_idle(pool_key, std::move(conn));
  }

  // Arms the deadline, if any, for the next operation.
  void arm(const asio::any_io_executor& executor, const std::optional<HttpDeadline>& at) {
    if (!at) return;
    if (!deadline) deadline.emplace(executor, conn->socket);
    deadline->arm(*at);
  }
  // After the operation: true when it was cut off by the deadline.
  bool disarm_and_check(const std::optional<HttpDeadline>& at) {
    if (!at) return false;
    deadline->disarm();
    return deadline->expired();
  }
};

namespace {
awaitable<Result<std::optional<std::string>>> read_piece(HttpResponse::Impl& s, std::optional<HttpDeadline> deadline);
}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const { return static_cast<std::uint16_t>(impl_->parser.get().result_int()); }

bool HttpResponse::ended() const {
  return !impl_->failed && !impl_->pending_error && (impl_->done || impl_->parser.is_done());
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  const auto& fields = impl_->parser.get();
  auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

awaitable<Result<std::optional<std::string>>> HttpResponse::read_some() { return read_piece(*impl_, std::nullopt); }

awaitable<Result<std::optional<std::string>>> HttpResponse::read_some(HttpDeadline deadline) {
  return read_piece(*impl_, deadline);
}

namespace {

// Parses the rest of what was already received into the same piece, without
// reading again: an event stream sends each event as a chunk of its own, and
// the parser stops after each chunk, so a relay would pay a write per event.
// A fault in those bytes is reported by the next read, after this piece.
void parse_buffered(HttpResponse::Impl& s) {
  auto& buffer = s.conn->buffer;
  while (!s.parser.is_done() && buffer.size() > 0 && s.parser.get().body().size > 0) {
    boost::system::error_code ec;
    const std::size_t used = s.parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more || ec == http::error::need_buffer) {
      if (used == 0) return;
      continue;
    }
    if (ec) {
      s.pending_error = ec;
      return;
    }
    if (used == 0) return;
  }
}

awaitable<Result<std::optional<std::string>>> read_piece(HttpResponse::Impl& s, std::optional<HttpDeadline> deadline) {
  if (s.failed) co_return fail("the response cannot be read after an error");
  if (s.done || s.parser.is_done()) {
    s.done = true;
    co_return std::optional<std::string>{};
  }
  auto& conn = *s.conn;
  const std::size_t chunk = s.shared->options.read_chunk_bytes;
  if (conn.body_scratch_bytes != chunk) {
    conn.body_scratch = std::make_unique_for_overwrite<char[]>(chunk);
    conn.body_scratch_bytes = chunk;
  }
  if (s.pending_error) {
    s.failed = true;
    co_return fail("{}", s.pending_error.message());
  }
  if (deadline) s.arm(co_await asio::this_coro::executor, deadline);
  for (;;) {
    auto& body = s.parser.get().body();
    body.data = conn.body_scratch.get();
    body.size = chunk;
    auto [ec, n] = co_await conn.with_stream(
        [&](auto& stream) { return http::async_read_some(stream, conn.buffer, s.parser, kTuple); });
    (void)n;
    if (ec == http::error::need_buffer) ec = {};
    if (ec == asio::error::operation_aborted) {
      if (s.disarm_and_check(deadline)) {
        s.failed = true;
        co_return fail("{}", kHttpTimedOut);
      }
      throw boost::system::system_error(ec);
    }
    if (ec == ssl::error::stream_truncated && s.parser.need_eof()) {
      // A TLS peer that just closes the socket ends a body framed by the close.
      ec = {};
      s.parser.put_eof(ec);
    }
    if (ec) {
      (void)s.disarm_and_check(deadline);
      s.failed = true;
      co_return fail("{}", ec.message());
    }
    parse_buffered(s);
    const std::size_t got = chunk - s.parser.get().body().size;
    if (s.parser.is_done()) s.done = true;
    if (got > 0 || s.done) {
      (void)s.disarm_and_check(deadline);
      if (got > 0) co_return std::optional<std::string>{std::string(conn.body_scratch.get(), got)};
      co_return std::optional<std::string>{};
    }
  }
}

}  // namespace

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->options = options;
  boost::system::error_code ec;
  shared->tls_context.set_default_verify_paths(ec);
  if (ec) return fail("cannot load the system's certificates: {}", ec.message());
  if (!options.extra_trusted_pem.empty()) {
    shared->tls_context.add_certificate_authority(asio::buffer(options.extra_trusted_pem), ec);
    if (ec) return fail("cannot load the trusted certificates: {}", ec.message());
  }
  shared->tls_context.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail("cannot set up TLS: {}", ec.message());
  SSL_CTX_set_min_proto_version(shared->tls_context.native_handle(), TLS1_2_VERSION);
  return HttpClient(std::move(shared));
}

std::size_t HttpClient::idle_connections() const {
  std::lock_guard lock(shared_->mutex);
  std::size_t n = 0;
  for (const auto& [key, list] : shared_->idle) n += list.size();
  return n;
}

namespace {

// Resolves, connects and, for https, shakes hands; no value with the reason.
awaitable<Result<std::unique_ptr<Connection>>> open_connection(HttpClient::Shared& shared, const Target& target) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, kTuple);
  if (rec == asio::error::operation_aborted) throw boost::system::system_error(rec);
  if (rec) co_return fail("{}", rec.message());
  auto conn = std::make_unique<Connection>(tcp::socket(executor));
  auto [cec, endpoint] = co_await asio::async_connect(conn->socket, endpoints, kTuple);
  (void)endpoint;
  if (cec == asio::error::operation_aborted) throw boost::system::system_error(cec);
  if (cec) co_return fail("{}", cec.message());
  conn->socket.set_option(tcp::no_delay(true));
  if (target.tls) {
    conn->tls.emplace(conn->socket, shared.tls_context);
    auto* native = conn->tls->native_handle();
    if (!target.host_is_address && !SSL_set_tlsext_host_name(native, target.host.c_str()))
      co_return fail("cannot set the TLS server name");
    conn->tls->set_verify_callback(ssl::host_name_verification(target.host));
    auto [hec] = co_await conn->tls->async_handshake(ssl::stream_base::client, kTuple);
    if (hec == asio::error::operation_aborted) throw boost::system::system_error(hec);
    if (hec) co_return fail("{}", hec.message());
  }
  co_return std::move(conn);
}

// Writes the request and reads the response head over one connection.
awaitable<boost::system::error_code> send_and_read_head(HttpResponse::Impl& impl,
                                                        const http::request<http::string_body>& message) {
  auto [wec, wn] = co_await impl.conn->with_stream(
      [&](auto& stream) { return http::async_write(stream, message, kTuple); });
  (void)wn;
  if (wec) co_return wec;
  auto [rec, rn] = co_await impl.conn->with_stream(
      [&](auto& stream) { return http::async_read_header(stream, impl.conn->buffer, impl.parser, kTuple); });
  (void)rn;
  co_return rec;
}

}  // namespace

namespace {

awaitable<Result<std::unique_ptr<HttpResponse>>> send_request(std::shared_ptr<HttpClient::Shared> shared_,
                                                              HttpRequest request,
                                                              std::optional<HttpDeadline> deadline) {
  auto parsed = parse_target(request.url);
  if (!parsed) co_return std::move(parsed).take_error();
  auto target = std::move(parsed).value();
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(target.path);
  message.version(11);
  message.set(http::field::host, target.host_header);
  for (auto& h : request.headers) message.insert(h.name, h.value);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    message.body() = std::move(request.body);
    message.prepare_payload();
  }
  const auto key = target.pool_key();

  // A kept connection may have been closed by the server meanwhile; such a
  // failure before any byte of an answer is retried once on a new connection.
  for (int round = 0; round < 2; ++round) {
    auto reused = round == 0 ? shared_->take_idle(key) : nullptr;
    const bool was_reused = reused != nullptr;
    auto impl = std::make_unique<HttpResponse::Impl>();
    impl->shared = shared_;
    impl->pool_key = key;
    impl->parser.header_limit(static_cast<std::uint32_t>(shared_->options.max_head_bytes));
    impl->parser.body_limit(boost::none);
    // The answer to HEAD has a head only.
    if (request.method == "HEAD") impl->parser.skip(true);
    if (reused) {
      impl->conn = std::move(reused);
    } else {
      // Connecting has a limit of its own; the caller's deadline may come first.
      std::chrono::steady_clock::duration limit = shared_->options.connect_timeout;
      bool callers_limit = false;
      if (deadline) {
        const auto left = std::max(*deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
        if (left <= limit) {
          limit = left;
          callers_limit = true;
        }
      }
      auto opened = co_await with_timeout(open_connection(*shared_, target), limit);
      if (!opened) co_return callers_limit ? fail("{}", kHttpTimedOut) : fail("connecting timed out");
      if (!*opened) co_return std::move(*opened).take_error();
      impl->conn = std::move(**opened);
      auto& buffer = impl->conn->buffer;
      buffer.max_size(shared_->options.max_head_bytes + shared_->options.read_chunk_bytes);
      buffer.reserve(std::min(kInitialReadBytes, buffer.max_size()));
    }
    impl->arm(co_await asio::this_coro::executor, deadline);
    const auto ec = co_await send_and_read_head(*impl, message);
    const bool timed_out = impl->disarm_and_check(deadline);
    if (ec == asio::error::operation_aborted) {
      if (timed_out) {
        impl->failed = true;
        co_return fail("{}", kHttpTimedOut);
      }
      throw boost::system::system_error(ec);
    }
    if (!ec) {
      co_return std::make_unique<HttpResponse>(std::move(impl));
    }
    impl->failed = true;
    if (!(was_reused && !impl->parser.got_some())) co_return fail("{}", ec.message());
  }
  co_return fail("the connection was closed");
}

}  // namespace

// A plain function in front of the coroutine: GCC 12 destroys a braced-list
// argument of a coroutine twice, and callers like to write one here.
awaitable<Result<std::unique_ptr<HttpResponse>>> HttpClient::send(HttpRequest request) const {
  return send_request(shared_, std::move(request), std::nullopt);
}

awaitable<Result<std::unique_ptr<HttpResponse>>> HttpClient::send(HttpRequest request, HttpDeadline deadline) const {
  return send_request(shared_, std::move(request), deadline);
}

}  // namespace tessik::support
