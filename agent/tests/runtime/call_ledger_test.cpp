#include "runtime/call_ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"
#include "test_support/temp_dir.h"

namespace tessik::runtime {
namespace {

std::unique_ptr<CallLedger> open_ledger(const std::filesystem::path& path,
                                        std::size_t capacity = CallLedger::kKeptCalls,
                                        CallLedger::Write write = support::write_all) {
  auto opened = CallLedger::open(path, capacity, std::move(write));
  if (!opened) {
    ADD_FAILURE() << opened.error();
    std::terminate();
  }
  return std::move(*opened);
}

// Whether the ledger knows the call as one that started here before.
bool started_before(CallLedger& ledger, const CallKey& key) {
  const auto taken = ledger.take_in(key, "h");
  if (!taken) {
    EXPECT_EQ(taken.error(), kAlreadyHandled);
  }
  return !taken;
}

// The calls that started outlive the ledger in its file: the newest are
// kept, whole ids compared, and the file is written anew before it grows
// past twice what it keeps, however many calls start.
TEST(CallLedgerTest, StartedCallsSurviveAReopenNewestFirstAndTheFileStaysSmall) {
  test::TempDir dir;
  const auto path = dir.path() / "calls.jsonl";
  constexpr std::size_t kCapacity = 4;
  const std::string long_id(300, 'x');
  {
    auto ledger = open_ledger(path, kCapacity);
    for (int i = 0; i < 10; ++i) {
      const CallKey key{"cloud", "c" + std::to_string(i)};
      ASSERT_TRUE(ledger->take_in(key, "h"));
      ASSERT_TRUE(ledger->start(key, "h"));
      ledger->set(key, "h", CallState::Ended);
    }
    ASSERT_TRUE(ledger->take_in({"cloud", long_id}, "h"));
    ASSERT_TRUE(ledger->start({"cloud", long_id}, "h"));
  }
  std::size_t lines = 0;
  std::string line;
  for (std::ifstream in(path); std::getline(in, line);) ++lines;
  EXPECT_LE(lines, 2 * kCapacity);
  // A crash in the middle of a write leaves a line cut short.
  std::ofstream(path, std::ios::app) << R"({"source":"cloud","callId":"torn)";

  auto reopened = open_ledger(path, kCapacity);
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
    const auto taken = reopened->take_in(c.key, c.hash);
    EXPECT_EQ(taken.ok(), !c.started) << c.key.source << " " << c.key.id.substr(0, 8) << " " << c.hash;
    if (c.started) {
      EXPECT_EQ(taken.error(), kAlreadyHandled);
    }
  }
  EXPECT_EQ(reopened->take_in({"cloud", std::string(1025, 'z')}, "h").error(), "call id is longer than 1024 bytes");

  // What starts after the cut line is kept whole.
  ASSERT_TRUE(reopened->take_in({"cloud", "after"}, "h"));
  ASSERT_TRUE(reopened->start({"cloud", "after"}, "h"));
  EXPECT_EQ(open_ledger(path, kCapacity)->take_in({"cloud", "after"}, "h").error(), kAlreadyHandled);
}

// A full disk takes half of one line: the call is refused, naming the file,
// and the file is left as it was, so the call started after it is read back
// after a restart and never runs twice.
TEST(CallLedgerTest, AWriteThatFailsPartWayLeavesEveryOtherCallKnown) {
  test::TempDir dir;
  const auto path = dir.path() / "calls.jsonl";
  int writes = 0;
  auto full_disk_once = [&](int fd, std::string_view bytes) -> Status {
    if (++writes != 2) return support::write_all(fd, bytes);
    (void)support::write_all(fd, bytes.substr(0, bytes.size() / 2));
    return Error{"No space left on device (os error 28)"};
  };
  {
    auto ledger = open_ledger(path, CallLedger::kKeptCalls, full_disk_once);
    for (const char* id : {"before", "failed", "after"}) ASSERT_TRUE(ledger->take_in({"cloud", id}, "h")) << id;
    ASSERT_TRUE(ledger->start({"cloud", "before"}, "h"));
    EXPECT_EQ(ledger->start({"cloud", "failed"}, "h").error(),
              "call ledger unavailable (" + path.string() + "): No space left on device (os error 28)");
    ledger->set({"cloud", "failed"}, "h", CallState::Refused);
    ASSERT_TRUE(ledger->start({"cloud", "after"}, "h"));
  }
  auto reopened = open_ledger(path);
  EXPECT_TRUE(started_before(*reopened, {"cloud", "before"}));
  EXPECT_TRUE(started_before(*reopened, {"cloud", "after"}));
  // It never started: decided afresh.
  EXPECT_FALSE(started_before(*reopened, {"cloud", "failed"}));
}

// A file grown past what is read at once (written by hand, or by a build
// that never wrote it anew) is read from its end, never taken as empty, and
// then written anew with its newest calls.
TEST(CallLedgerTest, ALargeFileIsReadFromItsEnd) {
  test::TempDir dir;
  const auto path = dir.path() / "calls.jsonl";
  {
    std::ofstream out(path);
    const std::string padding(1000, 'p');
    for (std::size_t written = 0; written <= CallLedger::kReadWindow;) {
      const std::string line = R"({"source":"cloud","callId":"old-)" + padding + R"(","argsSha256":"h"})" "\n";
      out << line;
      written += line.size();
    }
    out << R"({"source":"cloud","callId":"newest","argsSha256":"h"})" "\n";
  }
  ASSERT_GT(std::filesystem::file_size(path), CallLedger::kReadWindow);

  auto ledger = open_ledger(path);
  EXPECT_TRUE(started_before(*ledger, {"cloud", "newest"}));
  EXPECT_LT(std::filesystem::file_size(path), CallLedger::kReadWindow);
  EXPECT_TRUE(started_before(*open_ledger(path), {"cloud", "newest"}));
}

// What stands at the ledger's name and cannot be read is never taken as an
// empty ledger: its calls would run again.
TEST(CallLedgerTest, AFileThatCannotBeReadIsAnErrorNamingIt) {
  test::TempDir dir;
  const struct {
    const char* label;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"folder", [](const auto& path) { std::filesystem::create_directories(path); }},
      {"pipe", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link", [&](const auto& path) { std::filesystem::create_symlink(dir.path() / "elsewhere", path); }},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.label / "calls.jsonl";
    std::filesystem::create_directories(path.parent_path());
    c.make(path);
    const auto opened = CallLedger::open(path);
    ASSERT_FALSE(opened.ok()) << c.label;
    EXPECT_TRUE(opened.error().starts_with("call ledger unavailable (" + path.string() + "): ")) << opened.error();
  }
}

}  // namespace
}  // namespace tessik::runtime
