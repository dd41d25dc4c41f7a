#include "runtime/call_ledger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support/temp_dir.h"

namespace tessik::runtime {
namespace {

// The calls that started outlive the ledger in its file: the newest are
// kept, whole ids compared, and the file is written anew before it grows
// past twice what it keeps, however many calls start.
TEST(CallLedgerTest, StartedCallsSurviveAReopenNewestFirstAndTheFileStaysSmall) {
  test::TempDir dir;
  const auto path = dir.path() / "calls.jsonl";
  constexpr std::size_t kCapacity = 4;
  const std::string long_id(300, 'x');
  {
    CallLedger ledger(path, kCapacity);
    for (int i = 0; i < 10; ++i) {
      const CallKey key{"cloud", "c" + std::to_string(i)};
      ASSERT_TRUE(ledger.take_in(key, "h"));
      ASSERT_TRUE(ledger.start(key, "h"));
      ledger.set(key, "h", CallState::Ended);
    }
    ASSERT_TRUE(ledger.take_in({"cloud", long_id}, "h"));
    ASSERT_TRUE(ledger.start({"cloud", long_id}, "h"));
  }
  std::size_t lines = 0;
  std::string line;
  for (std::ifstream in(path); std::getline(in, line);) ++lines;
  EXPECT_LE(lines, 2 * kCapacity);
  // A crash in the middle of a write leaves a line cut short.
  std::ofstream(path, std::ios::app) << R"({"source":"cloud","callId":"torn)";

  CallLedger reopened(path, kCapacity);
  const struct {
    CallKey key;
    std::string hash;
    bool started;
  } cases[] = {
      {{"cloud", long_id}, "h", true},
      {{"cloud", long_id.substr(0, 299) + "y"}, "h", false},  // differs only at its end
      {{"cloud", "c9"}, "h", true},
      {{"cloud", "c7"}, "h", true},
      {{"cloud", "c6"}, "h", false},     // older than the newest four
      {{"ui", "c9"}, "h", false},        // another caller's call
      {{"cloud", "c9"}, "other", false}, // another call under the same id
  };
  for (const auto& c : cases) {
    const auto taken = reopened.take_in(c.key, c.hash);
    EXPECT_EQ(taken.ok(), !c.started) << c.key.source << " " << c.key.id.substr(0, 8) << " " << c.hash;
    if (c.started) {
      EXPECT_EQ(taken.error(), kAlreadyHandled);
    }
  }
  EXPECT_EQ(reopened.take_in({"cloud", std::string(1025, 'z')}, "h").error(), "call id is longer than 1024 bytes");

  // What starts after the cut line is kept whole.
  ASSERT_TRUE(reopened.take_in({"cloud", "after"}, "h"));
  ASSERT_TRUE(reopened.start({"cloud", "after"}, "h"));
  EXPECT_EQ(CallLedger(path, kCapacity).take_in({"cloud", "after"}, "h").error(), kAlreadyHandled);
}

}  // namespace
}  // namespace tessik::runtime
