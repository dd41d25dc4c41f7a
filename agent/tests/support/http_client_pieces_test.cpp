#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <thread>

#include "support/http_client.h"
#include "test_support/fake_cloud.h"
#include "test_support/run_async.h"

namespace tessik::support {
namespace {

// An event stream sends each event as a chunk of its own; the chunks that
// arrive together must come out as one piece, or whoever relays the pieces
// pays a write per event.
TEST(HttpClientPieces, ChunksThatArriveTogetherComeOutAsOnePiece) {
  const std::string events[] = {"data: one\n\n", "data: two\n\n", "data: three\n\n"};
  std::string body;
  for (const auto& e : events) body += fmt::format("{:x}\r\n{}\r\n", e.size(), e);
  body += "0\r\n\r\n";
  auto reply = test::FakeReply::until_close(200, body);
  reply.headers.emplace_back("Transfer-Encoding", "chunked");
  test::FakeCloud cloud;
  cloud.reply("GET", "/events", reply);  // head and body in one write

  Runtime runtime{1};
  auto client = HttpClient::create();
  ASSERT_TRUE(client) << client.error();
  HttpRequest request;
  request.url = cloud.url() + "/events";
  auto response = test::run_async(runtime, client->send(std::move(request)));
  ASSERT_TRUE(response) << response.error();
  std::vector<std::string> pieces;
  for (;;) {
    auto piece = test::run_async(runtime, (*response)->read_some());
    ASSERT_TRUE(piece) << piece.error();
    if (!*piece) break;
    pieces.push_back(std::move(**piece));
  }
  EXPECT_EQ(pieces, std::vector<std::string>{events[0] + events[1] + events[2]});
}

// A piece that ends where a chunk ends goes out at once: the next chunk may
// be long in coming.
TEST(HttpClientPieces, APieceDoesNotWaitForTheNextChunk) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  std::promise<void> first_read;
  std::jthread server([&] {
    // Error codes rather than exceptions: the test may have given up already.
    boost::system::error_code ec;
    net::ip::tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) return;
    net::streambuf request;
    net::read_until(socket, request, "\r\n\r\n", ec);
    const std::string_view head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\ndata: one\n\n\r\n";
    net::write(socket, net::buffer(head), ec);
    // The rest only once the client has the first piece.
    first_read.get_future().wait_for(std::chrono::seconds(30));
    net::write(socket, net::buffer(std::string_view("b\r\ndata: two\n\n\r\n0\r\n\r\n")), ec);
  });

  Runtime runtime{1};
  auto client = HttpClient::create();
  ASSERT_TRUE(client) << client.error();
  HttpRequest request;
  request.url = fmt::format("http://127.0.0.1:{}/events", port);
  auto response = test::run_async(runtime, client->send(std::move(request)));
  ASSERT_TRUE(response) << response.error();
  auto first =
      test::run_async(runtime, (*response)->read_some(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  first_read.set_value();
  server.join();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, std::optional<std::string>("data: one\n\n"));
  auto second = test::run_async(runtime, (*response)->read_some());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, std::optional<std::string>("data: two\n\n"));
  EXPECT_TRUE((*response)->ended());
}

}  // namespace
}  // namespace tessik::support
