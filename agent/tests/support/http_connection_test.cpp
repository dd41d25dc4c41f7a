// The connection core that both HTTP clients stand on, driven through the
// general client: where a URL sends a request, and which connections are
// kept, reused, replaced and closed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "support/http_client.h"
#include "support/http_target.h"
#include "test_support/fake_cloud.h"
#include "test_support/run_async.h"

namespace tessik::support {
namespace {

TEST(HttpTarget, UrlsAreTakenApartForConnecting) {
  struct Case {
    std::string url;
    bool tls;
    std::string host, port, host_header, path;
    bool host_is_address;
  };
  const Case cases[] = {
      {"http://127.0.0.1:11434/api/chat", false, "127.0.0.1", "11434", "127.0.0.1:11434", "/api/chat", true},
      {"https://api.example.com", true, "api.example.com", "443", "api.example.com", "/", false},
      {"http://example.com/v1/models?limit=5", false, "example.com", "80", "example.com", "/v1/models?limit=5", false},
      {"https://[::1]:8443/x", true, "::1", "8443", "[::1]:8443", "/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto target = parse_http_target(c.url);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->url, c.url);
    EXPECT_EQ(target->tls, c.tls);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(std::to_string(target->port_number), c.port);
    EXPECT_EQ(target->host_header, c.host_header);
    EXPECT_EQ(target->path, c.path);
    EXPECT_EQ(target->host_is_address, c.host_is_address);
  }

  const std::pair<std::string, std::string> refused[] = {
      {"not a url", "invalid URL"},
      {"ftp://example.com/file", "unsupported URL scheme"},
      {"http:///path", "the URL has no host"},
      {"https://user:secret@example.com/", "credentials in URLs are not sent"},
      {"http://127.0.0.1:70000/", "invalid URL"},
      {"http://127.0.0.1:0/", "invalid URL"},
  };
  for (const auto& [url, why] : refused) {
    auto target = parse_http_target(url);
    ASSERT_FALSE(target) << url;
    EXPECT_EQ(target.error(), why) << url;
  }
}

// Reads the whole body; its text, or the error.
Result<std::string> read_all(Runtime& runtime, HttpResponse& response) {
  std::string body;
  for (;;) {
    auto piece = test::run_async(runtime, response.read_some());
    if (!piece) return std::move(piece).take_error();
    if (!*piece) return body;
    body += **piece;
  }
}

std::unique_ptr<HttpResponse> get(Runtime& runtime, const HttpClient& client, const std::string& url) {
  HttpRequest request;
  request.url = url;
  auto response = test::run_async(runtime, client.send(std::move(request)));
  EXPECT_TRUE(response) << response.error();
  return response ? std::move(response).value() : nullptr;
}

TEST(HttpConnectionReuse, OnlyAnswersReadToTheirEndLeaveTheirConnectionForTheNext) {
  test::FakeCloud cloud;
  cloud.always("GET", "/a", test::FakeReply::text(200, "hello"));
  Runtime runtime{1};
  auto client = HttpClient::create();
  ASSERT_TRUE(client) << client.error();

  for (int i = 0; i < 3; ++i) {
    auto response = get(runtime, *client, cloud.url() + "/a");
    ASSERT_TRUE(response);
    EXPECT_EQ(read_all(runtime, *response).value(), "hello");
  }
  EXPECT_EQ(cloud.connections_accepted(), 1u);
  EXPECT_EQ(client->idle_connections(), 1u);

  // Dropped before its body came: that connection is closed, the next request opens another.
  cloud.reply("GET", "/slow", test::FakeReply::stalled_body(200, "hello", 0));
  get(runtime, *client, cloud.url() + "/slow").reset();
  EXPECT_EQ(client->idle_connections(), 0u);
  auto response = get(runtime, *client, cloud.url() + "/a");
  ASSERT_TRUE(response);
  EXPECT_EQ(read_all(runtime, *response).value(), "hello");
  EXPECT_EQ(cloud.connections_accepted(), 2u);
}

TEST(HttpConnectionReuse, KeptConnectionsPerServerAreBounded) {
  for (const std::size_t kept : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(kept);
    test::FakeCloud cloud;
    cloud.always("GET", "/a", test::FakeReply::text(200, "hello"));
    Runtime runtime{1};
    HttpClientOptions options;
    options.max_idle_per_host = kept;
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client) << client.error();

    // Three answers open at once take three connections.
    std::vector<std::unique_ptr<HttpResponse>> open;
    for (int i = 0; i < 3; ++i) open.push_back(get(runtime, *client, cloud.url() + "/a"));
    for (auto& response : open) {
      ASSERT_TRUE(response);
      EXPECT_EQ(read_all(runtime, *response).value(), "hello");
    }
    open.clear();
    EXPECT_EQ(cloud.connections_accepted(), 3u);
    EXPECT_EQ(client->idle_connections(), kept);
  }
}

// A server on a socket of the test's own: its first connection answers the
// first request, then does `second` with the next one on it; any later
// connection answers one request and closes.
enum class Second { CloseWithoutAnswer, CloseAfterPartOfTheHead };

TEST(HttpConnectionReuse, AKeptConnectionClosedBeforeAnyAnswerIsReplacedOnce) {
  struct Case {
    Second second;
    std::string error;  // none: the request succeeds
    std::size_t connections;
  };
  const Case cases[] = {
      // The server had closed the kept connection: the request goes again on a new one.
      {Second::CloseWithoutAnswer, "", 2},
      // The server began to answer: the request is not sent twice.
      {Second::CloseAfterPartOfTheHead, "partial message", 1},
  };
  namespace net = boost::asio;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.second));
    net::io_context io;
    net::ip::tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    std::atomic<std::size_t> accepted{0};
    acceptor.non_blocking(true);
    std::jthread server([&] {
      // Error codes rather than exceptions, and no wait without an end: the
      // test may have given up already.
      for (std::size_t n = 0; n < c.connections; ++n) {
        boost::system::error_code ec;
        net::ip::tcp::socket socket(io);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
          acceptor.accept(socket, ec);
          if (ec == net::error::would_block) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (ec == net::error::would_block && std::chrono::steady_clock::now() < give_up);
        if (ec) return;
        ++accepted;
        net::streambuf request;
        const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        net::read_until(socket, request, "\r\n\r\n", ec);
        request.consume(request.size());
        net::write(socket, net::buffer(answer), ec);
        if (n == 0) {
          net::read_until(socket, request, "\r\n\r\n", ec);
          if (c.second == Second::CloseAfterPartOfTheHead) net::write(socket, net::buffer(answer.substr(0, 10)), ec);
        }
        socket.close(ec);
      }
    });

    Runtime runtime{1};
    auto client = HttpClient::create();
    ASSERT_TRUE(client) << client.error();
    const auto url = fmt::format("http://127.0.0.1:{}/a", port);
    auto first = get(runtime, *client, url);
    ASSERT_TRUE(first);
    EXPECT_EQ(read_all(runtime, *first).value(), "ok");
    first.reset();
    ASSERT_EQ(client->idle_connections(), 1u);

    HttpRequest request;
    request.url = url;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto second = test::run_async(runtime, client->send(std::move(request), deadline));
    EXPECT_EQ(second ? "" : second.error(), c.error);
    if (second) {
      EXPECT_EQ(read_all(runtime, **second).value(), "ok");
    }
    server.join();
    EXPECT_EQ(accepted.load(), c.connections);
  }
}

}  // namespace
}  // namespace tessik::support
