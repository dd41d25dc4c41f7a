#include "local_router/server/connection.h"

#include <fmt/format.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <cstring>

#include "local_router/server/request_guard.h"
#include "local_router/server/router_shared.h"

namespace tessik::local_router::server {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kConnReadBufferBytes = 65536;
// Read at a time, so that a request head and a small body arrive in one read.
constexpr std::size_t kConnReadStepBytes = 16 * 1024;
// A request body buffer that grew past this is let go after its request.
constexpr std::size_t kConnKeptBodyBytes = 1024 * 1024;
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The gathered buffers by reference: a write does not copy the list.
struct GatherRef {
  const std::vector<asio::const_buffer>* list;
  auto begin() const { return list->begin(); }
  auto end() const { return list->end(); }
};

// Statuses whose replies never carry a body.
bool conn_forbids_body(unsigned status) { return status < 200 || status == 204 || status == 304; }

void append_status_line(std::string& out, unsigned status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} ", status);
  out.append(reason.data(), reason.size()).append(kCrLf);
}

void append_reply_head(std::string& out, const Response& response, bool keep_alive) {
  out.clear();
  append_status_line(out, response.status);
  for (const auto& [name, value] : response.headers) out.append(name).append(": ").append(value).append(kCrLf);
  if (!keep_alive) out.append("Connection: close\r\n");
}

}  // namespace

Connection::Connection(Socket socket, ServerCtx ctx)
    : socket_(std::move(socket)),
      ctx_(std::move(ctx)),
      deadline_(socket_.get_executor(), socket_),
      buffer_(kConnReadBufferBytes),
      read_done_(socket_.get_executor(), 1) {
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  buffer_.reserve(kConnReadStepBytes);
  request_.headers.items.reserve(16);
}

Connection::~Connection() { parser_.reset(); }

void Connection::stop() {
  if (stopped_ || finished_) return;
  stopped_ = true;
  stop_.emit(asio::cancellation_type::terminal);
  boost::system::error_code ignored;
  socket_.close(ignored);
}

Task<void> Connection::serve() {
  std::exception_ptr failure;
  try {
    co_await serve_requests();
  } catch (...) {
    failure = std::current_exception();
  }
  watching_ = false;
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  finished_ = true;
  // A fault is reported by the task's end, unless the client had gone.
  if (failure && !client_gone_) std::rethrow_exception(failure);
}

Task<void> Connection::serve_requests() {
  const auto& limits = ctx_.shared->limits;
  for (;;) {
    parser_.reset();
    parser_.emplace(std::piecewise_construct, std::make_tuple(KeptBufferBody::value_type{&body_}),
                    std::make_tuple(ArenaAllocator<char>(arena_)));
    parser_->header_limit(static_cast<std::uint32_t>(kConnReadBufferBytes));
    parser_->body_limit(boost::none);  // the declared length is judged by chat handling
    // The head's time limit counts from the moment the connection is ready
    // for it, empty lines included.
    const auto head_error = co_await read_head(Clock::now() + limits.header_timeout);
    if (deadline_.expired()) co_return;  // no complete head in time: closed without a reply
    if (const auto ec = head_error) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        // The parser keeps the request line once it has read it whole; without
        // it, the line alone did not fit: its target is too long.
        const bool line_complete = !parser_->get().target().empty();
        co_await reply_and_close(line_complete ? 431 : 414);
      } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await reply_and_close(400);
      }
      co_return;
    }
    // No protocol upgrades: a request asking for one is answered as plain HTTP.
    if (!co_await exchange()) co_return;
  }
}

Task<boost::system::error_code> Connection::read_more(Clock::time_point deadline) {
  if (read_pending_) {
    // The watch's read goes on as this one; its bytes land in the buffer.
    deadline_.arm(deadline);
    joined_ = true;
    auto [ec, n] = co_await read_done_.async_receive(await_tuple());
    (void)n;
    deadline_.disarm();
    if (ec == asio::error::operation_aborted && !deadline_.expired()) throw boost::system::system_error(ec);
    co_return ec;
  }
  const std::size_t room = buffer_.max_size() - buffer_.size();
  if (room == 0) co_return http::error::buffer_overflow;
  deadline_.arm(deadline);
  auto [ec, n] = co_await socket_.async_read_some(
      buffer_.prepare(std::min(room, std::max(kConnReadStepBytes, buffer_.capacity() - buffer_.size()))),
      await_tuple());
  buffer_.commit(n);
  deadline_.disarm();
  if (ec == asio::error::operation_aborted && !deadline_.expired()) throw boost::system::system_error(ec);
  co_return ec;
}

Task<boost::system::error_code> Connection::read_head(Clock::time_point deadline) {
  for (;;) {
    if (!parser_->got_some()) {
      // Empty lines before a request line are skipped, as HTTP/1.1 servers
      // do (a client may end a body with a line break of its own).
      const auto bytes = buffer_.data();
      const auto* text = static_cast<const char*>(bytes.data());
      std::size_t blank = 0;
      while (blank < bytes.size() && (text[blank] == '\r' || text[blank] == '\n')) ++blank;
      buffer_.consume(blank);
    }
    if (buffer_.size() > 0) {
      boost::system::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (!ec && parser_->is_header_done()) co_return boost::system::error_code{};
      if (ec && ec != http::error::need_more) co_return ec;
    }
    const auto ec = co_await read_more(deadline);
    if (ec == asio::error::eof)
      co_return parser_->got_some() ? http::error::partial_message : http::error::end_of_stream;
    if (ec) co_return ec;
  }
}

Task<std::variant<std::string_view, BodyError>> Connection::read_all(std::uint64_t max_bytes,
                                                                     std::chrono::milliseconds limit) {
  if (body_read_) co_return BodyError::Failed;
  body_read_ = true;
  parser_->body_limit(max_bytes);
  parser_->eager(true);
  if (!parser_->is_done()) {
    if (parser_->get()[http::field::expect] == "100-continue") {
      head_.assign("HTTP/1.1 100 Continue\r\n\r\n");
      gather_.assign(1, asio::buffer(head_));
      if (!co_await write_out(ctx_.shared->limits.write_timeout)) co_return BodyError::Failed;
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (buffer_.size() > 0) {
        boost::system::error_code ec;
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::body_limit) co_return BodyError::TooLarge;
        if (ec && ec != http::error::need_more) co_return BodyError::Failed;
      }
      if (parser_->is_done()) break;
      const auto ec = co_await read_more(deadline);
      if (deadline_.expired()) co_return BodyError::TimedOut;
      if (ec == asio::error::eof) {
        boost::system::error_code end;
        parser_->put_eof(end);
        if (!end && parser_->is_done()) break;
        co_return BodyError::Failed;
      }
      if (ec) co_return BodyError::Failed;
    }
  }
  watch_client();
  co_return std::string_view(body_);
}

Task<bool> Connection::exchange() {
  auto& message = parser_->get();
  request_.method = std::string_view(message.method_string().data(), message.method_string().size());
  request_.target = std::string_view(message.target().data(), message.target().size());
  request_.headers.items.clear();
  for (const auto& field : message)
    request_.headers.items.push_back({std::string_view(field.name_string().data(), field.name_string().size()),
                                      std::string_view(field.value().data(), field.value().size())});
  request_.body = this;
  body_read_ = false;
  // A request without a body leaves the socket to the client watch at once.
  if (parser_->is_done()) watch_client();
  bool go_on = false;
  {
    auto response = co_await handle(ctx_, request_);
    // A body left unread cannot be skipped over safely: close after the reply.
    const bool keep_alive = parser_->keep_alive() && parser_->is_done();
    go_on = co_await write_response(response, keep_alive, message.method() == http::verb::head);
  }
  watching_ = false;
  if (client_gone_) co_return false;
  if (body_.capacity() > kConnKeptBodyBytes) std::string().swap(body_);
  co_return go_on;
}

Task<bool> Connection::write_response(Response& response, bool keep_alive, bool head_only) {
  if (!response.stream || head_only || conn_forbids_body(response.status)) {
    // Written or abandoned, the answer ends its request's accounting.
    struct Account {
      Response& response;
      ~Account() {
        if (response.guard) response.guard->read_usage(response.body);
        response.guard.reset();
      }
    } account{response};
    response.stream.reset();
    co_return co_await write_whole(response, keep_alive, head_only) && keep_alive;
  }
  co_return co_await write_stream(response, keep_alive);
}

// `head_only`: the reply to HEAD, whose head announces the body it leaves out.
Task<bool> Connection::write_whole(Response& response, bool keep_alive, bool head_only) {
  append_reply_head(head_, response, keep_alive);
  const bool no_body = conn_forbids_body(response.status);
  if (response.status >= 200 && response.status != 204)
    fmt::format_to(std::back_inserter(head_), "Content-Length: {}\r\n", no_body ? 0 : response.body.size());
  head_.append(kCrLf);
  gather_.clear();
  gather_.push_back(asio::buffer(head_));
  // The body stays with the response: its request's guard reads it last.
  if (!head_only && !no_body && !response.body.empty()) gather_.push_back(asio::buffer(response.body));
  co_return co_await write_out(ctx_.shared->limits.write_timeout);
}

// The head waits for the first frame, which is always at hand, and every
// frame that can be had without waiting joins the same write: one write per
// upstream read, and a short answer's head, events and end in one. A client
// that stops reading is cut off after the write limit.
Task<bool> Connection::write_stream(Response& response, bool keep_alive) {
  append_reply_head(head_, response, keep_alive);
  head_.append("Transfer-Encoding: chunked\r\n\r\n");
  bool head_sent = false;
  for (bool ended = false; !ended;) {
    frames_.clear();
    frame_spans_.clear();
    do {
      const std::size_t start = frames_.size();
      if (!co_await response.stream->next(frames_)) {
        ended = true;
        break;
      }
      // An empty frame would end the body: it is left out.
      if (frames_.size() > start) frame_spans_.emplace_back(start, frames_.size() - start);
    } while (response.stream->ready());
    if (ended) response.stream.reset();
    // Each frame with its size line before it and a line break after it.
    framing_.clear();
    auto& sizes = size_spans_;
    sizes.clear();
    for (const auto& [at, size] : frame_spans_) {
      const std::size_t line_at = framing_.size();
      fmt::format_to(std::back_inserter(framing_), "{:x}\r\n", size);
      sizes.emplace_back(line_at, framing_.size() - line_at);
    }
    gather_.clear();
    if (!head_sent && (!frame_spans_.empty() || ended)) {
      gather_.push_back(asio::buffer(head_));
      head_sent = true;
    }
    for (std::size_t i = 0; i < frame_spans_.size(); ++i) {
      gather_.push_back(asio::buffer(framing_.data() + sizes[i].first, sizes[i].second));
      gather_.push_back(asio::buffer(frames_.data() + frame_spans_[i].first, frame_spans_[i].second));
      gather_.push_back(asio::buffer(kCrLf.data(), kCrLf.size()));
    }
    if (ended) gather_.push_back(asio::buffer(kLastChunk.data(), kLastChunk.size()));
    if (!gather_.empty() && !co_await write_out(ctx_.shared->limits.write_timeout)) co_return false;
  }
  co_return keep_alive;
}

Task<bool> Connection::write_out(std::chrono::milliseconds limit) {
  deadline_.arm(Clock::now() + limit);
  auto [ec, n] = co_await asio::async_write(socket_, GatherRef{&gather_}, await_tuple());
  (void)n;
  deadline_.disarm();
  if (ec == asio::error::operation_aborted && !deadline_.expired()) throw boost::system::system_error(ec);
  co_return !ec;
}

Task<void> Connection::reply_and_close(unsigned status) {
  head_.clear();
  append_status_line(head_, status);
  head_.append("Connection: close\r\nContent-Length: 0\r\n\r\n");
  gather_.assign(1, asio::buffer(head_));
  (void)co_await write_out(ctx_.shared->limits.write_timeout);
}

void Connection::watch_client() {
  if (watching_) return;
  watching_ = true;
  if (!read_pending_) start_watch_read();
}

void Connection::start_watch_read() {
  // Once the buffer is full, watching stops until the reply is done.
  const std::size_t room = std::min(kConnReadBufferBytes - buffer_.size(), kConnReadStepBytes);
  if (room == 0) return;
  if (!watch_bytes_) watch_bytes_ = std::make_unique_for_overwrite<char[]>(kConnReadStepBytes);
  read_pending_ = true;
  socket_.async_read_some(
      asio::buffer(watch_bytes_.get(), room),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) { self->on_watch_read(ec, n); });
}

void Connection::on_watch_read(const boost::system::error_code& ec, std::size_t n) {
  read_pending_ = false;
  // The buffer only emptied since the read started, so the bytes fit.
  if (!ec && n > 0) {
    std::memcpy(buffer_.prepare(n).data(), watch_bytes_.get(), n);
    buffer_.commit(n);
  }
  if (joined_) {
    joined_ = false;
    read_done_.try_send(ec, n);
    return;
  }
  if (finished_ || !watching_) return;
  if (!ec) {
    start_watch_read();  // bytes of a pipelined next request, kept for it
    return;
  }
  // Cancelled with the socket's other operations (a time limit, the server
  // stopping): the connection is ending anyway.
  if (ec == asio::error::operation_aborted) return;
  // The client closed or reset the connection: its request is abandoned.
  client_gone_ = true;
  watching_ = false;
  if (!stopped_) stop_.emit(asio::cancellation_type::terminal);
}

}  // namespace tessik::local_router::server
