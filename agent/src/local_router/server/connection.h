// One client connection, served as HTTP/1.1 on the router thread that
// accepted it: requests one after another, each read, handed to the request
// gate and answered, until the client leaves, a time limit passes or the
// server stops. The connection keeps its buffers, its parser's memory and
// its request and reply state from one request to the next.
#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local_router/header_arena.h"
#include "local_router/server/handlers.h"
#include "local_router/server/http_message.h"
#include "local_router/server/server_state.h"
#include "local_router/task.h"
#include "support/socket_deadline.h"

namespace tessik::local_router::server {

// A request body read into a buffer that the connection keeps.
struct KeptBufferBody {
  struct value_type {
    std::string* text = nullptr;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : text_(*body.text) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) {
      text_.clear();
      ec = {};
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      std::size_t n = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer b = *it;
        text_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    std::string& text_;
  };
};

using RequestParser = boost::beast::http::request_parser<KeptBufferBody, ArenaAllocator<char>>;

class Connection : public std::enable_shared_from_this<Connection>, private BodySource {
 public:
  Connection(Socket socket, ServerCtx ctx);
  ~Connection() override;

  // Serves requests until the connection ends; the socket is closed then.
  Task<void> serve();
  // Where `stop` is heard: bound to the task that runs `serve`.
  asio::cancellation_slot stop_slot() { return stop_.slot(); }
  // Ends the connection at once; a request being handled is abandoned. On
  // the connection's thread, while `serve` runs.
  void stop();

 private:
  Task<std::variant<std::string_view, BodyError>> read_all(std::uint64_t max_bytes,
                                                           std::chrono::milliseconds limit) override;

  Task<void> serve_requests();
  Task<boost::system::error_code> read_head(std::chrono::steady_clock::time_point deadline);
  Task<boost::system::error_code> read_more(std::chrono::steady_clock::time_point deadline);
  Task<bool> exchange();
  Task<bool> write_response(Response& response, bool keep_alive, bool head_only);
  Task<bool> write_whole(Response& response, bool keep_alive, bool head_only);
  Task<bool> write_stream(Response& response, bool keep_alive);
  Task<bool> write_out(std::chrono::milliseconds limit);
  Task<void> reply_and_close(unsigned status);

  // The client watch: while a request is answered, a read on the socket
  // notices the client leaving (and stops the connection); bytes of a
  // pipelined next request are kept for it. Its read outlives the answer:
  // the next request's head is read by it, so between two requests the
  // socket is read only when the system says there is something to read.
  void watch_client();
  void start_watch_read();
  void on_watch_read(const boost::system::error_code& ec, std::size_t n);

  Socket socket_;
  ServerCtx ctx_;
  asio::cancellation_signal stop_;
  support::BasicSocketDeadline<Socket> deadline_;
  boost::beast::flat_buffer buffer_;
  HeaderArena arena_;
  std::optional<RequestParser> parser_;
  std::string body_;
  Request request_;
  // The reply as it goes out: its head and whole body, or a run of frames.
  std::string head_;
  std::string frames_;
  std::string framing_;                                           // chunk size lines
  std::vector<std::pair<std::size_t, std::size_t>> frame_spans_;  // in frames_
  std::vector<std::pair<std::size_t, std::size_t>> size_spans_;   // in framing_
  std::vector<asio::const_buffer> gather_;
  bool body_read_ = false;
  bool stopped_ = false;
  bool finished_ = false;      // `serve` is over
  bool watching_ = false;      // an answer is under way and the client watched
  bool read_pending_ = false;  // the watch's read is out
  // Where the watch's read lands: the connection's buffer may be read from
  // meanwhile, which moves its free space, so the bytes join it afterwards.
  std::unique_ptr<char[]> watch_bytes_;
  bool joined_ = false;  // a read of the connection's own waits for it
  asio::experimental::basic_channel<IoExecutor, asio::experimental::channel_traits<>,
                                    void(boost::system::error_code, std::size_t)>
      read_done_;
  bool client_gone_ = false;
};

}  // namespace tessik::local_router::server
