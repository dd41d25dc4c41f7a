// Batches of audit lines: one write and one sync for many lines, the same
// lines as one append at a time would write, the chain running through the
// batch, and a failed batch leaving the file as it was.
#include <gtest/gtest.h>

#include <vector>

#include "audit/audit_log.h"
#include "audit/audit_record.h"
#include "audit/verify.h"
#include "local_router/request_log.h"
#include "support/files.h"
#include "test_support/file_size_limit.h"
#include "test_support/temp_dir.h"

namespace tessik::audit {
namespace {

// A file that does not exist reads as empty text.
std::string read_text(const std::filesystem::path& path) { return support::read_file_if_exists(path)->value_or(""); }

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  // Kept in a local because the splitter hands out views; they are copied into `lines` before this
  // string goes away.
  const std::string text = read_text(path);
  LineSplitter splitter(text);
  std::string_view line;
  while (splitter.next(line)) lines.emplace_back(line);
  return lines;
}

AuditLog open_at(const std::filesystem::path& path) {
  auto log = AuditLog::open(path);
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros work only in functions that return
  // void.
  EXPECT_TRUE(log.ok()) << log.error();
  return std::move(log).value();
}

// Texts that exercise every escape and the limits.
std::vector<AuditEntry> tricky_entries() {
  std::vector<AuditEntry> entries;
  const std::vector<std::string> texts = {
      "plain",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\x02\b\f\n\r\t\x1f and \x7f", 28),
      "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac",
      "broken \xff\xfe utf-8",
      std::string(300, 'x'),
  };
  // Counts up by one per entry, so entries with the same text still differ in time. Six texts with
  // three values of `ok` make 18 entries, the first three of them "plain".
  std::uint64_t at = 1'700'000'000'000;
  for (const auto& text : texts)
    for (const std::optional<bool> ok : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()})
      entries.push_back(AuditEntry{.phase = Phase::Done,
                                   .source = text,
                                   .call_id = text,
                                   .tool = text,
                                   .risk = "read",
                                   .ok = ok,
                                   .detail = text,
                                   .args_sha256 = std::string(64, 'b'),
                                   .at_ms = at++});
  return entries;
}

class AuditLogBatchTest : public ::testing::Test {
 protected:
  // Must be declared before `path`, which is built from it.
  test::TempDir dir;
  std::filesystem::path path = dir.path() / "audit.jsonl";
};

TEST_F(AuditLogBatchTest, ABatchWritesTheLinesOneAppendAtATimeWould) {
  const auto entries = tricky_entries();
  auto batched = open_at(path);
  auto single = open_at(dir.path() / "single.jsonl");
  // Both logs get the first entry by a single append, so the batch has to chain onto a line that
  // is already there instead of starting a file.
  ASSERT_TRUE(batched.append(entries.front()).ok());
  ASSERT_TRUE(single.append(entries.front()).ok());
  ASSERT_TRUE(batched.append_batch(std::span(entries).subspan(1)).ok());
  for (std::size_t i = 1; i < entries.size(); ++i) ASSERT_TRUE(single.append(entries[i]).ok());

  // Comparing whole files covers the sequence numbers and the chain too: one different byte in a
  // line would change the `prev` of the line after it.
  EXPECT_EQ(read_text(path), read_text(dir.path() / "single.jsonl"));
  const auto lines = file_lines(path);
  ASSERT_EQ(lines.size(), entries.size());
  const auto recent = batched.recent();
  ASSERT_EQ(recent.size(), entries.size());
  // The records kept in memory are the cut and cleaned ones: written out again, they give exactly
  // the lines in the file.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], to_line(recent[i])) << i;
  EXPECT_TRUE(batched.status().verified);
  EXPECT_EQ(batched.status().head_sha256, single.status().head_sha256);
  // Reopened, the log goes on where the batch left it.
  auto reopened = open_at(path);
  // Opening counts the lines from the file, so this does not rest on what `batched` remembers.
  EXPECT_EQ(reopened.status().entries, entries.size());
  EXPECT_TRUE(reopened.status().verified);
}

TEST_F(AuditLogBatchTest, AFailedBatchLeavesTheFileAsItWas) {
  auto log = open_at(path);
  const auto entries = tricky_entries();
  ASSERT_TRUE(log.append(entries[0]).ok());
  const std::string before = read_text(path);
  {
    // The limit holds only inside this block; it has to be lifted before the batch further down
    // can succeed.
    test::FileSizeLimit limit(before.size() + 600);  // room for about one line of the batch
    auto failed = log.append_batch(std::span(entries).subspan(1, 5));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "cannot write the audit log: File too large (os error 27)");
  }
  // Part of the batch fitted under the limit, yet nothing of it remains: a batch goes in whole or
  // not at all.
  EXPECT_EQ(read_text(path), before);
  // The count stays at 1 and the chain still verifies, so the failed lines used up no sequence
  // numbers.
  EXPECT_EQ(log.status().entries, 1u);
  EXPECT_TRUE(log.status().verified);
  // The error stays in the status until a later write succeeds, which clears it below.
  EXPECT_EQ(log.status().last_write_error, "cannot write the audit log: File too large (os error 27)");

  ASSERT_TRUE(log.append_batch(std::span(entries).subspan(1, 2)).ok());
  // Entry 0 has seq 0, so the two lines of this batch get 1 and 2, as if the failed batch had
  // never been tried.
  EXPECT_EQ(log.recent().back().seq, 2u);
  EXPECT_EQ(file_lines(path).size(), 3u);
  EXPECT_TRUE(log.status().verified);
  EXPECT_EQ(log.status().last_write_error, std::nullopt);
}

TEST_F(AuditLogBatchTest, RouterRequestsInABatchReadAsOneByOne) {
  // Three statuses, each with and without an `ended` text, make six requests. The size before each
  // push numbers them, giving ids ending in 0 to 5 and times from 42 to 47.
  std::vector<local_router::RequestRecord> requests;
  for (std::uint16_t status : {200, 404, 502})
    for (const std::optional<std::string>& ended : {std::optional<std::string>(), std::optional<std::string>("x")})
      requests.push_back({.input_tokens = 3,
                          .id = "req-18c-000" + std::to_string(requests.size()),
                          .model = "auto",
                          .backend = "ollama",
                          .route = "/v1/chat/completions",
                          .at_ms = 42 + requests.size(),
                          .ms = 9,
                          .ended = ended,
                          .status = status});
  std::vector<AuditEntry> entries;
  // Turned into audit entries once and used for both logs, so a difference between the files can
  // come only from the way they were written.
  for (const auto& request : requests) entries.push_back(local_router::audit_entry(request));
  auto batched = open_at(path);
  auto single = open_at(dir.path() / "single.jsonl");
  // Here the batch is the first write to a new file, so its first line has to start the chain
  // itself.
  ASSERT_TRUE(batched.append_batch(entries).ok());
  for (const auto& entry : entries) ASSERT_TRUE(single.append(entry).ok());
  EXPECT_EQ(read_text(path), read_text(dir.path() / "single.jsonl"));
  EXPECT_TRUE(batched.status().verified);
}

}  // namespace
}  // namespace tessik::audit
