/*
 * Sends upstream requests over kept-alive connections and hands out each answer as a response
 * object that owns its connection. A send looks up the parsed URL, lets the shared connection core
 * reuse or open a connection, and wraps what comes back. The response reads the body in pieces
 * and, when destroyed, offers the connection back to the client's idle pool. It keeps a plain
 * pointer to the client for that, so the client must outlive its responses.
 */
#include "local_router/upstream/upstream_client.h"

#include "local_router/header_arena.h"
#include "support/http_connection.h"

namespace tessik::local_router::upstream {

struct UpstreamIo {
  using Executor = IoExecutor;
  static auto token() { return await_tuple(); }
  using FieldMemory = HeaderArena;
  static ArenaAllocator<char> field_allocator(HeaderArena& arena) { return ArenaAllocator<char>(arena); }
};

namespace {

// URLs remembered per thread before the list starts over.
constexpr std::size_t kMaxTargets = 64;

}  // namespace

Result<std::shared_ptr<asio::ssl::context>> UpstreamClient::make_tls_context() {
  return support::make_tls_client_context();
}

UpstreamClient::UpstreamClient(IoExecutor executor, std::shared_ptr<asio::ssl::context> tls, Options options)
    : executor_(executor),
      tls_(std::move(tls)),
      options_(options),
      idle_(decltype(idle_)::Limits{.max_per_host = options.max_idle_per_host, .idle_timeout = options.idle_timeout}) {}
UpstreamClient::UpstreamClient(IoExecutor executor, std::shared_ptr<asio::ssl::context> tls)
    : UpstreamClient(executor, std::move(tls), Options{}) {}
UpstreamClient::~UpstreamClient() = default;

// Searches from the newest entry back. At 64 entries the one added first is dropped, however
// recently it was used, since a hit doesn't move an entry. A URL that doesn't parse is not
// remembered and is parsed again each time.
std::shared_ptr<const support::HttpTarget> UpstreamClient::target_for(std::string_view text) {
  for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
    if ((*it)->url == text) return *it;
  auto parsed = support::parse_http_target(text);
  if (!parsed) return nullptr;
  // Sends in flight hold their own reference, so the list may start over.
  if (targets_.size() >= kMaxTargets) targets_.erase(targets_.begin());
  targets_.push_back(std::make_shared<const support::HttpTarget>(std::move(parsed).value()));
  return targets_.back();
}

// `request` is a reference to views, so the caller must keep it and the texts it points to alive
// until the task has finished.
Task<support::HttpResult<UpstreamResponse>> UpstreamClient::send(const UpstreamRequest& request, Deadline deadline) {
  // Held for the whole call: a later send on this thread may start the list over.
  const auto target = target_for(request.url);
  if (!target) co_return support::http_error("invalid URL");
  const support::HttpLimits limits{.max_head_bytes = options_.max_head_bytes,
                                   .piece_bytes = UpstreamResponse::kPieceBytes};
  auto sent =
      co_await support::send_http_request<UpstreamIo>(executor_, idle_, *tls_, limits, *target, request.method,
                                                      request.headers, request.body, request.connect_timeout, deadline);
  if (!sent) co_return std::move(sent).take_error();
  co_return UpstreamResponse(*this, std::move(sent).value());
}

UpstreamResponse::UpstreamResponse() = default;
UpstreamResponse::UpstreamResponse(UpstreamClient& client, std::unique_ptr<UpstreamConnection> connection)
    : client_(&client), connection_(std::move(connection)) {}
UpstreamResponse::UpstreamResponse(UpstreamResponse&&) noexcept = default;
UpstreamResponse& UpstreamResponse::operator=(UpstreamResponse&& other) noexcept {
  if (this != &other) {
    // Takes over the old connection so that its destructor runs the usual return to the pool.
    // Assigning over `connection_` directly would destroy it without offering it for reuse.
    UpstreamResponse gone(std::move(*this));
    client_ = std::exchange(other.client_, nullptr);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

UpstreamResponse::~UpstreamResponse() {
  // A moved-from or default-constructed response has no connection, so `client_` is not touched.
  // When the connection can't be reused it stays in `connection_` and is destroyed with it.
  if (connection_ && connection_->finish_for_reuse()) client_->idle_.put(std::move(connection_));
}

// Like the other accessors below, needs a response that holds a connection; test it with operator
// bool first if it may be empty or moved from.
std::uint16_t UpstreamResponse::status() const {
  return static_cast<std::uint16_t>(connection_->parser->get().result_int());
}

bool UpstreamResponse::ended() const { return connection_->ended(); }

std::optional<std::string_view> UpstreamResponse::header(std::string_view name) const {
  return connection_->header(name);
}

const char* UpstreamResponse::piece_data() const { return connection_->scratch.get(); }

Task<support::HttpResult<std::size_t>> UpstreamResponse::read_piece(Deadline deadline, std::size_t max_bytes) {
  return support::read_http_piece(*connection_, deadline, max_bytes);
}

}  // namespace tessik::local_router::upstream
