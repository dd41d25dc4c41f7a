#include "support/unbounded_channel.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "test_support/run_async.h"

namespace tessik::support {
namespace {

using asio::experimental::awaitable_operators::operator||;

TEST(UnboundedChannelTest, SendsInOrderAndFinishesWhenEverySenderIsGone) {
  Runtime async{2};
  auto [sender, receiver] = make_unbounded_channel<int>();
  auto copy = std::make_optional(sender);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sender.send(i));
  { auto gone = std::move(sender); }
  EXPECT_FALSE(receiver.finished()) << "a copy of the sender is left";
  ASSERT_TRUE(copy->send(1000));
  copy.reset();
  auto received = test::run_async(async, [](UnboundedReceiver<int>& r) -> awaitable<std::vector<int>> {
    std::vector<int> all;
    while (auto value = co_await r.receive()) all.push_back(*value);
    co_return all;
  }(receiver));
  ASSERT_EQ(received.size(), 1001u);
  for (int i = 0; i <= 1000; ++i) EXPECT_EQ(received[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(receiver.finished());
}

TEST(UnboundedChannelTest, AWaitThatLosesARaceTakesNothing) {
  Runtime async{2};
  auto [sender, receiver] = make_unbounded_channel<std::string>();
  auto lose = [](UnboundedReceiver<std::string>& r) -> awaitable<std::size_t> {
    auto first = co_await (r.wait() || asio::post(co_await asio::this_coro::executor, asio::use_awaitable));
    co_return first.index();
  };
  EXPECT_EQ(
      test::run_async(async, asio::co_spawn(asio::make_strand(async.executor()), lose(receiver), asio::use_awaitable)),
      1u);
  ASSERT_TRUE(sender.send("kept"));
  EXPECT_EQ(receiver.try_receive(), std::optional<std::string>("kept"));
}

TEST(UnboundedChannelTest, SendingToAGoneReceiverFails) {
  Runtime async{1};
  auto [sender, receiver] = make_unbounded_channel<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
}

}  // namespace
}  // namespace tessik::support
