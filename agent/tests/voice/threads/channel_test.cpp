/*
 * Checks how a channel ends: messages queued before the end still come out in order, and only then
 * does recv give nullopt. Losing every sender, closing from outside and losing the receiver are
 * each tried.
 */
#include "voice/threads/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessik::voice {
namespace {

TEST(VoiceChannel, EndsAfterTheQueuedMessagesOnceEverySenderIsGone) {
  auto [sender, receiver] = channel<int>();
  {
    Sender<int> copy = sender;
    EXPECT_TRUE(copy.send(1));
  }
  EXPECT_TRUE(sender.send(2));
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(VoiceChannel, ClosingFromOutsideRefusesSendsAndDrains) {
  auto [sender, receiver] = channel<int>();
  sender.send(1);
  receiver.closer().close();
  EXPECT_FALSE(sender.send(2));
  EXPECT_EQ(receiver.recv(), 1);
  bool ended = false;
  EXPECT_EQ(receiver.recv_for(std::chrono::seconds(5), &ended), std::nullopt);
  EXPECT_TRUE(ended);
}

TEST(VoiceChannel, ATimeOutIsNotAnEndAndAGoneReceiverRefusesSends) {
  auto [sender, receiver] = channel<int>();
  // Starts as true so that the check below proves recv_for writes false on a time-out, when
  // nullopt alone would look like an end.
  bool ended = true;
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(0), &ended), std::nullopt);
  EXPECT_FALSE(ended);
  std::thread other([s = sender] { s.send(7); });
  EXPECT_EQ(receiver.recv(), 7);
  other.join();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(8));
}

}  // namespace
}  // namespace tessik::voice
