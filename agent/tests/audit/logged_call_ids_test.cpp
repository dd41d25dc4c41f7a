#include "audit/logged_call_ids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audit/audit_lines.h"
#include "test_support/temp_dir.h"

namespace tessik::audit {
namespace {

using Ids = std::vector<std::string>;

class LoggedCallIdsTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir.path() / "audit.jsonl"; }

  // One record of `source` for the call, in the log's own line form.
  static AuditRecord line(std::string source, std::string call_id, Phase phase = Phase::Done) {
    auto record = test_lines::sample(0);
    record.source = std::move(source);
    record.call_id = std::move(call_id);
    record.phase = phase;
    return record;
  }

  void write(std::vector<AuditRecord> records, std::string_view before = "") {
    std::ofstream(path(), std::ios::binary) << before << test_lines::join(test_lines::chain(std::move(records)));
  }

  Ids ids(std::string_view source, std::size_t max_ids = 100, std::uint64_t max_bytes = kLoggedCallIdBytes) {
    auto read = logged_call_ids(path(), source, max_ids, max_bytes);
    EXPECT_TRUE(read.ok()) << read.error();
    return read ? *read : Ids{};
  }

  test::TempDir dir;
};

TEST_F(LoggedCallIdsTest, TheNewestDistinctIdsOfOneSourceOldestFirst) {
  write({
      line("cloud", "c1", Phase::Start),
      line("ui", "u1", Phase::Approved),
      line("cloud", "c2", Phase::Refused),
      line("local-router", "r1"),
      line("dictation", "d1"),
      line("ui", ""),  // a kill switch change
      line("cloud", "c1"),  // c1 again: placed by this newer line
      line("cloud", "c\"3\\"),
      line("ui", "cloud"),  // the word in another field is no match
  });
  EXPECT_EQ(ids("cloud"), (Ids{"c2", "c1", "c\"3\\"}));
  EXPECT_EQ(ids("ui"), (Ids{"u1", "cloud"}));
  EXPECT_EQ(ids("cloud", 2), (Ids{"c1", "c\"3\\"}));
  EXPECT_EQ(ids("local-router"), (Ids{"r1"}));
}

TEST_F(LoggedCallIdsTest, OnlyTheEndOfALongLogIsRead) {
  std::vector<AuditRecord> records;
  for (int i = 0; i < 50; ++i) records.push_back(line("cloud", "c" + std::to_string(i)));
  write(records);
  const auto lines = test_lines::chain(records);
  // The last three lines and a part of the one before: that part is no line.
  const std::uint64_t tail = lines[47].size() + lines[48].size() + lines[49].size() + 3 + 20;
  EXPECT_EQ(ids("cloud", 100, tail), (Ids{"c47", "c48", "c49"}));
  // Read from line 48's first byte, the first line is still taken for a part.
  EXPECT_EQ(ids("cloud", 100, tail - 20), (Ids{"c48", "c49"}));
  EXPECT_EQ(ids("cloud").size(), 50u);
}

TEST_F(LoggedCallIdsTest, BrokenLinesArePassedOverAndAMissingLogHoldsNone) {
  EXPECT_EQ(ids("cloud"), Ids{});
  const std::string broken = R"({"seq":0,"phase":"done","source":"cloud","callId":"torn)"
                             "\nnot a record\n";
  write({line("cloud", "c1")}, broken);
  EXPECT_EQ(ids("cloud"), (Ids{"c1"}));
}

}  // namespace
}  // namespace tessik::audit
