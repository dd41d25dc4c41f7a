#include <fmt/format.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessik::support
