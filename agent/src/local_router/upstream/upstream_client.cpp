#include "local_router/upstream/upstream_client.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>

#include "local_router/header_arena.h"
#include "support/socket_deadline.h"

namespace tessik::local_router::upstream {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Socket = asio::basic_stream_socket<tcp, IoExecutor>;
using Parser = http::response_parser<http::buffer_body, ArenaAllocator<char>>;

namespace {

// The read buffer's first allocation: most answer heads, and the small
// bodies that come with them, fit in one read.
constexpr std::size_t kUpstreamInitialReadBytes = 16 * 1024;
// URLs remembered per thread before the list starts over.
constexpr std::size_t kMaxTargets = 64;
// A connection idle for less than this is taken as still open: a server
// closes an idle connection after seconds, not at once, and one that did
// anyway is replaced by the retry below. Older ones are looked at first.
constexpr auto kTrustedIdle = std::chrono::seconds(1);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
           if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
           return x == y;
         });
}

}  // namespace

// Where a URL says to connect, and what to send as its target.
struct UpstreamClient::Target {
  std::string url;
  bool tls = false;
  std::string host;  // for resolving: a name or an address without brackets
  std::string port;  // decimal
  std::uint16_t port_number = 0;
  std::string host_header;                   // as the Host header carries it
  std::string path;                          // path and query, at least "/"
  std::optional<asio::ip::address> address;  // when the host is one
};

// One connection to an upstream, with everything it keeps between exchanges.
struct UpstreamConnection {
  explicit UpstreamConnection(IoExecutor executor) : socket(executor), deadline(executor, socket) {}
  ~UpstreamConnection() {
    parser.reset();  // its fields live in the arena
  }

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
  void begin(bool head_only, std::size_t max_head_bytes) {
    parser.reset();
    parser.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(ArenaAllocator<char>(arena)));
    parser->header_limit(static_cast<std::uint32_t>(max_head_bytes));
    parser->body_limit(boost::none);
    parser->eager(true);
    if (head_only) parser->skip(true);
    done = failed = false;
    pending_error = {};
  }

  // Arms the deadline for the operations that follow.
  void arm(Deadline at) { deadline.arm(at); }
  // After them: true when they were cut off by the deadline.
  bool disarm_and_check() {
    deadline.disarm();
    return deadline.expired();
  }

  Socket socket;
  std::optional<ssl::stream<Socket&>> tls;
  support::BasicSocketDeadline<Socket> deadline;
  // The upstream this connection goes to.
  bool to_tls = false;
  std::string host;
  std::string port;
  std::chrono::steady_clock::time_point idle_since{};
  // Bytes read but not parsed yet; empty whenever the connection is idle.
  beast::flat_buffer buffer;
  // The request as it goes out.
  std::string out;
  // Where body pieces land before they are handed out, allocated once and
  // never cleared: only the bytes received are copied out.
  std::unique_ptr<char[]> scratch;
  HeaderArena arena;
  std::optional<Parser> parser;
  bool done = false;
  bool failed = false;
  // A framing fault found while parsing ahead, reported by the next read.
  boost::system::error_code pending_error;
};

namespace {

// Parses what the buffer holds into the parser; the parser's error, with
// need_more and need_buffer (no more input, or no more room) taken as none.
boost::system::error_code parse_buffered(UpstreamConnection& c) {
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
Task<std::pair<boost::system::error_code, std::size_t>> read_more(UpstreamConnection& c) {
  auto& buffer = c.buffer;
  const std::size_t room = buffer.max_size() - buffer.size();
  if (room == 0) co_return std::pair{boost::system::error_code(http::error::buffer_overflow), std::size_t{0}};
  const auto space = buffer.prepare(
      std::min(room, std::max<std::size_t>(kUpstreamInitialReadBytes, buffer.capacity() - buffer.size())));
  auto [ec, n] = co_await c.with_stream([&](auto& stream) { return stream.async_read_some(space, await_tuple()); });
  buffer.commit(n);
  co_return std::pair{ec, n};
}

// After the peer's end of stream: the body may end with it.
boost::system::error_code on_end_of_stream(UpstreamConnection& c, boost::system::error_code ec) {
  const bool tls_truncated = ec == ssl::error::stream_truncated;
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
Task<boost::system::error_code> send_and_read_head(UpstreamConnection& c) {
  auto [wec, wn] = co_await c.with_stream(
      [&](auto& stream) { return asio::async_write(stream, asio::buffer(c.out), await_tuple()); });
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

void append_request(std::string& out, const UpstreamRequest& request, std::string_view path,
                    std::string_view host_header) {
  out.clear();
  out.append(request.method).append(" ").append(path).append(" HTTP/1.1\r\nHost: ").append(host_header).append("\r\n");
  for (const auto& h : request.headers) out.append(h.name).append(": ").append(h.value).append("\r\n");
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", request.body.size());
  out.append("\r\n").append(request.body);
}

}  // namespace

Result<std::shared_ptr<ssl::context>> UpstreamClient::make_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return fail("cannot load the system's certificates: {}", ec.message());
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail("cannot set up TLS: {}", ec.message());
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

UpstreamClient::UpstreamClient(IoExecutor executor, std::shared_ptr<ssl::context> tls, Options options)
    : executor_(executor), tls_(std::move(tls)), options_(options) {}
UpstreamClient::UpstreamClient(IoExecutor executor, std::shared_ptr<ssl::context> tls)
    : UpstreamClient(executor, std::move(tls), Options{}) {}
UpstreamClient::~UpstreamClient() = default;

std::shared_ptr<const UpstreamClient::Target> UpstreamClient::target_for(std::string_view text) {
  for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
    if ((*it)->url == text) return *it;
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return nullptr;
  const auto& url = *parsed;
  auto t = std::make_shared<Target>();
  t->url = std::string(text);
  if (url.scheme() == "https")
    t->tls = true;
  else if (url.scheme() != "http")
    return nullptr;
  if (!url.has_authority() || url.encoded_host().empty() || url.has_userinfo()) return nullptr;
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      t->address = asio::ip::make_address_v4(url.host_ipv4_address().to_bytes());
      t->host = t->address->to_string();
      break;
    case boost::urls::host_type::ipv6:
      t->address = asio::ip::make_address_v6(url.host_ipv6_address().to_bytes());
      t->host = t->address->to_string();
      break;
    case boost::urls::host_type::name:
      t->host = url.host_name();
      break;
    default:
      return nullptr;
  }
  t->port = url.has_port() && !url.port().empty() ? std::string(url.port()) : (t->tls ? "443" : "80");
  t->port_number = url.has_port() && !url.port().empty() ? url.port_number() : (t->tls ? 443 : 80);
  t->host_header = std::string(url.encoded_host());
  if (url.has_port() && !url.port().empty()) t->host_header += ":" + std::string(url.port());
  t->path = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) t->path += "?" + std::string(url.encoded_query());
  // Sends in flight hold their own reference, so the list may start over.
  if (targets_.size() >= kMaxTargets) targets_.erase(targets_.begin());
  targets_.push_back(std::move(t));
  return targets_.back();
}

std::unique_ptr<UpstreamConnection> UpstreamClient::take_idle(const Target& target) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = idle_.end(); it != idle_.begin();) {
    --it;
    auto& c = **it;
    if (c.to_tls != target.tls || c.port != target.port || c.host != target.host) continue;
    auto conn = std::move(*it);
    idle_.erase(it);
    const auto idle = now - conn->idle_since;
    if (idle < options_.idle_timeout && (idle < kTrustedIdle || conn->looks_reusable())) return conn;
    it = idle_.end();  // the list changed: look again from the newest
  }
  return nullptr;
}

void UpstreamClient::put_idle(std::unique_ptr<UpstreamConnection> conn) {
  if (options_.max_idle_per_host == 0) return;
  conn->idle_since = std::chrono::steady_clock::now();
  std::size_t same = 0;
  auto oldest = idle_.end();
  for (auto it = idle_.begin(); it != idle_.end(); ++it)
    if ((*it)->to_tls == conn->to_tls && (*it)->port == conn->port && (*it)->host == conn->host) {
      if (same++ == 0) oldest = it;
    }
  if (same >= options_.max_idle_per_host) idle_.erase(oldest);
  idle_.push_back(std::move(conn));
}

Task<Result<std::unique_ptr<UpstreamConnection>>> UpstreamClient::open(const Target& target,
                                                                       std::chrono::milliseconds limit,
                                                                       Deadline deadline) {
  // Connecting has a limit of its own; the caller's deadline may come first.
  const auto now = std::chrono::steady_clock::now();
  const bool callers_limit = deadline - now <= limit;
  const auto until = callers_limit ? deadline : now + limit;
  auto timed_out = [&]() -> Error { return callers_limit ? fail("{}", kTimedOut) : fail("connecting timed out"); };

  auto conn = std::make_unique<UpstreamConnection>(executor_);
  conn->to_tls = target.tls;
  conn->host = target.host;
  conn->port = target.port;
  std::vector<tcp::endpoint> endpoints;
  if (target.address) {
    endpoints.emplace_back(*target.address, target.port_number);
  } else {
    // A name: resolved on Asio's resolver thread, given up when time runs
    // out. The timer's callback may run after the resolution ended, so what
    // it touches is shared with it.
    struct Resolving {
      explicit Resolving(IoExecutor executor, Deadline until) : resolver(executor), timer(executor, until) {}
      asio::ip::basic_resolver<tcp, IoExecutor> resolver;
      asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, IoExecutor>
          timer;
      bool late = false;
    };
    auto resolving = std::make_shared<Resolving>(executor_, until);
    resolving->timer.async_wait([resolving](const boost::system::error_code& ec) {
      if (ec) return;
      resolving->late = true;
      resolving->resolver.cancel();
    });
    auto [ec, results] = co_await resolving->resolver.async_resolve(target.host, target.port, await_tuple());
    resolving->timer.cancel();
    if (resolving->late) co_return timed_out();
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) co_return fail("{}", ec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  conn->arm(until);
  auto [cec, endpoint] = co_await asio::async_connect(conn->socket, endpoints, await_tuple());
  (void)endpoint;
  if (cec == asio::error::operation_aborted) {
    if (conn->disarm_and_check()) co_return timed_out();
    throw boost::system::system_error(cec);
  }
  if (cec) co_return fail("{}", cec.message());
  boost::system::error_code ignored;
  conn->socket.set_option(tcp::no_delay(true), ignored);
  if (target.tls) {
    conn->tls.emplace(conn->socket, *tls_);
    auto* native = conn->tls->native_handle();
    if (!target.address && !SSL_set_tlsext_host_name(native, target.host.c_str()))
      co_return fail("cannot set the TLS server name");
    conn->tls->set_verify_callback(ssl::host_name_verification(target.host));
    auto [hec] = co_await conn->tls->async_handshake(ssl::stream_base::client, await_tuple());
    if (hec == asio::error::operation_aborted) {
      if (conn->disarm_and_check()) co_return timed_out();
      throw boost::system::system_error(hec);
    }
    if (hec) co_return fail("{}", hec.message());
  }
  conn->disarm_and_check();
  conn->buffer.max_size(options_.max_head_bytes + UpstreamResponse::kPieceBytes);
  conn->buffer.reserve(std::min(kUpstreamInitialReadBytes, conn->buffer.max_size()));
  co_return std::move(conn);
}

Task<Result<UpstreamResponse>> UpstreamClient::send(const UpstreamRequest& request, Deadline deadline) {
  // Held for the whole call: a later send on this thread may start the list over.
  const auto target = target_for(request.url);
  if (!target) co_return fail("invalid URL");
  const Target& kept = *target;
  for (int round = 0; round < 2; ++round) {
    auto conn = round == 0 ? take_idle(kept) : nullptr;
    const bool reused = conn != nullptr;
    if (!conn) {
      auto opened = co_await open(kept, request.connect_timeout, deadline);
      if (!opened) co_return std::move(opened).take_error();
      conn = std::move(opened).value();
    }
    conn->begin(request.method == "HEAD", options_.max_head_bytes);
    append_request(conn->out, request, kept.path, kept.host_header);
    conn->arm(deadline);
    const auto ec = co_await send_and_read_head(*conn);
    const bool timed_out = conn->disarm_and_check();
    if (ec == asio::error::operation_aborted) {
      if (timed_out) co_return fail("{}", kTimedOut);
      throw boost::system::system_error(ec);
    }
    if (!ec) co_return UpstreamResponse(*this, std::move(conn));
    if (!(reused && !conn->parser->got_some())) co_return fail("{}", ec.message());
  }
  co_return fail("the connection was closed");
}

UpstreamResponse::UpstreamResponse() = default;
UpstreamResponse::UpstreamResponse(UpstreamClient& client, std::unique_ptr<UpstreamConnection> connection)
    : client_(&client), connection_(std::move(connection)) {}
UpstreamResponse::UpstreamResponse(UpstreamResponse&&) noexcept = default;
UpstreamResponse& UpstreamResponse::operator=(UpstreamResponse&& other) noexcept {
  if (this != &other) {
    UpstreamResponse gone(std::move(*this));
    client_ = std::exchange(other.client_, nullptr);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

UpstreamResponse::~UpstreamResponse() {
  if (!connection_) return;
  auto& c = *connection_;
  // Only a connection whose answer was read to its very end, with nothing
  // left over, can carry the next request.
  if (c.done && !c.failed && c.parser->keep_alive() && c.buffer.size() == 0) {
    c.parser.reset();
    client_->put_idle(std::move(connection_));
  }
}

std::uint16_t UpstreamResponse::status() const {
  return static_cast<std::uint16_t>(connection_->parser->get().result_int());
}

bool UpstreamResponse::ended() const {
  const auto& c = *connection_;
  return !c.failed && !c.pending_error && (c.done || c.parser->is_done());
}

std::optional<std::string_view> UpstreamResponse::header(std::string_view name) const {
  for (const auto& field : connection_->parser->get()) {
    const auto n = field.name_string();
    if (equals_ignoring_ascii_case(std::string_view(n.data(), n.size()), name))
      return std::string_view(field.value().data(), field.value().size());
  }
  return std::nullopt;
}

const char* UpstreamResponse::piece_data() const { return connection_->scratch.get(); }

Task<Result<std::size_t>> UpstreamResponse::read_piece(Deadline deadline, std::size_t max_bytes) {
  auto& c = *connection_;
  if (c.failed) co_return fail("the response cannot be read after an error");
  if (c.done || c.parser->is_done()) {
    c.done = true;
    co_return std::size_t{0};
  }
  if (c.pending_error) {
    c.failed = true;
    co_return fail("{}", c.pending_error.message());
  }
  if (!c.scratch) c.scratch = std::make_unique_for_overwrite<char[]>(UpstreamResponse::kPieceBytes);
  max_bytes = std::min(max_bytes, UpstreamResponse::kPieceBytes);
  auto& body = c.parser->get().body();
  body.data = c.scratch.get();
  body.size = max_bytes;
  // What the parser has written, once the piece is over.
  auto got = [&] { return max_bytes - body.size; };
  bool armed = false;
  for (;;) {
    if (const auto ec = parse_buffered(c)) {
      if (got() == 0) {
        if (armed) (void)c.disarm_and_check();
        c.failed = true;
        co_return fail("{}", ec.message());
      }
      c.pending_error = ec;  // reported by the next read, after this piece
    }
    if (c.parser->is_done()) c.done = true;
    if (got() > 0 || c.done) break;
    if (!armed) {
      c.arm(deadline);
      armed = true;
    }
    auto [ec, n] = co_await read_more(c);
    (void)n;
    if (ec == asio::error::operation_aborted) {
      if (c.disarm_and_check()) {
        c.failed = true;
        co_return fail("{}", kTimedOut);
      }
      throw boost::system::system_error(ec);
    }
    if (ec) {
      const auto end = on_end_of_stream(c, ec);
      if (end) {
        (void)c.disarm_and_check();
        c.failed = true;
        co_return fail("{}", end.message());
      }
      if (c.parser->is_done()) c.done = true;
      break;
    }
  }
  if (armed) (void)c.disarm_and_check();
  co_return got();
}

}  // namespace tessik::local_router::upstream
