#include "audit/audit_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "audit/audit_lines.h"
#include "audit/verify.h"
#include "support/crypto.h"
#include "support/files.h"
#include "support/json_write.h"
#include "support/text.h"
#include "test_support/file_size_limit.h"
#include "test_support/temp_dir.h"

namespace tessik::audit {
namespace {

const std::string kPrevBroken = "previous-line hash does not match; an earlier line was changed, removed or reordered";

std::string read(const std::filesystem::path& path) { return support::read_file_if_exists(path)->value_or(""); }

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

AuditEntry entry(std::string detail = "ok, 5 characters returned") {
  return AuditEntry{.phase = Phase::Done,
                    .source = "ui",
                    .call_id = "call",
                    .tool = "ui_type",
                    .risk = "write",
                    .ok = true,
                    .detail = std::move(detail),
                    .args_sha256 = std::string(64, 'a'),
                    .at_ms = 1'700'000'000'000};
}

// Opens a log at `path`, failing the test when it cannot.
AuditLog open_log(const std::filesystem::path& path) {
  auto log = AuditLog::open(path);
  EXPECT_TRUE(log.ok()) << log.error();
  return std::move(log).value();
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  const std::string text = read(path);
  LineSplitter splitter(text);
  std::string_view line;
  while (splitter.next(line)) lines.emplace_back(line);
  return lines;
}

class AuditLogTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path path = dir.path() / "config" / "audit.jsonl";
};

TEST_F(AuditLogTest, FirstRecordStartsTheChain) {
  auto log = open_log(path);
  EXPECT_FALSE(std::filesystem::exists(path)) << "opening does not create the file";
  EXPECT_EQ(log.status(), (AuditStatus{0, true, std::nullopt, std::nullopt, std::string(kZeroHash)}));

  auto first = entry();
  first.ok = std::nullopt;
  ASSERT_TRUE(log.append(first).ok());
  const std::string line =
      R"({"seq":0,"atMs":1700000000000,"phase":"done","source":"ui","callId":"call","tool":"ui_type","risk":"write",)"
      R"("ok":null,"detail":"ok, 5 characters returned","argsSha256":")" +
      std::string(64, 'a') + R"(","prev":")" + std::string(kZeroHash) + R"("})";
  EXPECT_EQ(read(path), line + "\n");
  const AuditStatus status = log.status();
  EXPECT_EQ(status, (AuditStatus{1, true, std::nullopt, std::nullopt, line_hash(line)}));
  EXPECT_EQ(
      support::json::compact(to_json(status)),
      R"({"entries":1,"verified":true,"tamper":null,"lastWriteError":null,"headSha256":")" + line_hash(line) + R"("})");
  ASSERT_EQ(log.recent().size(), 1u);
  EXPECT_EQ(log.recent()[0].ok, std::nullopt);
  EXPECT_EQ(log.recent()[0].prev, kZeroHash);
}

TEST_F(AuditLogTest, TextsAreCutToTheirLimitsInCharacters) {
  auto log = open_log(path);
  std::string detail;
  for (int i = 0; i < 500; ++i) detail += "é";
  auto long_entry = entry(detail);
  long_entry.tool = std::string(100, 't');
  long_entry.call_id = std::string(300, 'c');
  ASSERT_TRUE(log.append(long_entry).ok());
  const AuditRecord stored = log.recent().back();
  EXPECT_EQ(stored.detail, std::string(support::take_chars(detail, 200)));
  EXPECT_EQ(stored.detail.size(), 400u);
  EXPECT_EQ(stored.tool, std::string(60, 't'));
  EXPECT_EQ(stored.call_id, std::string(128, 'c'));
  // What the page sees is what the file holds.
  EXPECT_EQ(to_line(stored), lines_of(path).back());
}

TEST_F(AuditLogTest, AppendsChainAndSurviveReopening) {
  {
    auto log = open_log(path);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(log.append(entry("step " + std::to_string(i))).ok());
    EXPECT_TRUE(log.status().verified);
  }
  auto log = open_log(path);
  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(log.status(), (AuditStatus{5, true, std::nullopt, std::nullopt, line_hash(lines[4])}));
  ASSERT_TRUE(log.append(entry()).ok());
  EXPECT_EQ(log.recent().back().seq, 5u);
  EXPECT_EQ(log.recent().back().prev, line_hash(lines[4]));
  EXPECT_TRUE(log.status().verified);
}

TEST_F(AuditLogTest, RecentHoldsTheLast200ParsedLines) {
  std::filesystem::create_directories(path.parent_path());
  auto lines = test_lines::chain(500);
  write(path, test_lines::join(lines));
  {
    auto log = open_log(path);
    const auto recent = log.recent();
    ASSERT_EQ(recent.size(), 200u);
    EXPECT_EQ(recent.front().seq, 300u);
    EXPECT_EQ(recent.back().seq, 499u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(log.append(entry()).ok());
    EXPECT_EQ(log.recent().size(), 200u);
    EXPECT_EQ(log.recent().front().seq, 303u);
    EXPECT_EQ(log.recent().back().seq, 502u);
  }
  lines = test_lines::chain(500);
  lines[450] = "not json";
  lines[460] = "";
  write(path, test_lines::join(lines));
  auto log = open_log(path);
  EXPECT_EQ(log.recent().size(), 198u);
  EXPECT_EQ(log.status().entries, 500u) << "lines that do not parse still count";
  EXPECT_EQ(log.status().tamper,
            (AuditTamper{451, "line is not a valid audit record: expected value at line 1 column 2"}));
}

TEST_F(AuditLogTest, TornLastLineIsEndedAtOpen) {
  std::filesystem::create_directories(path.parent_path());
  const auto lines = test_lines::chain(2);
  write(path, lines[0] + "\n" + lines[1]);
  auto log = open_log(path);
  EXPECT_EQ(read(path), test_lines::join(lines));
  ASSERT_TRUE(log.append(entry()).ok());
  EXPECT_EQ(log.recent().back().prev, line_hash(lines[1]));
  EXPECT_EQ(log.status(), (AuditStatus{3, true, std::nullopt, std::nullopt, line_hash(lines_of(path).back())}));
}

TEST_F(AuditLogTest, HalfWrittenLineIsEndedAndReported) {
  std::filesystem::create_directories(path.parent_path());
  const auto lines = test_lines::chain(2);
  const std::string half = lines[1].substr(0, 40);
  write(path, lines[0] + "\n" + half);
  auto log = open_log(path);
  EXPECT_EQ(read(path), lines[0] + "\n" + half + "\n");
  ASSERT_TRUE(log.append(entry()).ok());
  // The new line chains to the half line and starts on its own line.
  EXPECT_EQ(log.recent().back().seq, 2u);
  EXPECT_EQ(log.recent().back().prev, line_hash(half));
  const auto status = log.status();
  EXPECT_EQ(status.entries, 3u);
  EXPECT_FALSE(status.verified);
  ASSERT_TRUE(status.tamper);
  EXPECT_EQ(status.tamper->line, 2u);
  EXPECT_TRUE(status.tamper->reason.starts_with("line is not a valid audit record: EOF while parsing"))
      << status.tamper->reason;
}

TEST_F(AuditLogTest, TornLineEndingInCarriageReturnKeepsTheHeadVerifiable) {
  std::filesystem::create_directories(path.parent_path());
  const auto lines = test_lines::chain(1);
  write(path, lines[0] + "\r");
  auto log = open_log(path);
  EXPECT_TRUE(log.status().verified);
  ASSERT_TRUE(log.append(entry()).ok());
  EXPECT_TRUE(log.status().verified);
}

// The most memory the process has held so far, in kilobytes.
long peak_kilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A log of one huge line (never a record: NUL bytes a failing disk left, a
// file copied over it) opens, and verifies, in bounded memory: the line is
// counted and reported, never gathered. It was torn, so it is ended, and the
// next record chains onto its hash.
TEST_F(AuditLogTest, AHugeLineIsReportedWithoutBeingHeld) {
  std::filesystem::create_directories(path.parent_path());
  constexpr std::size_t kHuge = 256 << 20;
  {
    // Sparse: it costs no disk and reads back as zeros.
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, kHuge);
  }
  const long before = peak_kilobytes();
  auto log = open_log(path);
  auto status = log.status();
  EXPECT_LT(peak_kilobytes() - before, 64 << 10) << "kilobytes more at the peak, for a line of " << kHuge << " bytes";

  const AuditTamper too_long{1, "line is not a valid audit record: the line is longer than 65536 bytes"};
  EXPECT_EQ(status.entries, 1u);
  EXPECT_EQ(status.tamper, too_long);
  EXPECT_TRUE(log.recent().empty());
  EXPECT_EQ(std::filesystem::file_size(path), kHuge + 1) << "ended with a line feed";
  support::Sha256Stream zeros;
  const std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < kHuge / block.size(); ++i) zeros.update(block);
  const auto huge_hash = zeros.finish_hex();
  EXPECT_EQ(status.head_sha256, huge_hash);
  ASSERT_TRUE(log.append(entry()).ok());
  EXPECT_EQ(log.recent().back().prev, huge_hash);
  EXPECT_EQ(log.recent().back().seq, 1u);
  EXPECT_EQ(log.status().tamper, too_long);
}

// A line over the bound among records is one line: those after it are
// counted and shown, and the chain goes on from the last of them.
TEST_F(AuditLogTest, ALineOverTheBoundAmongRecordsIsPassedOver) {
  std::filesystem::create_directories(path.parent_path());
  const auto lines = test_lines::chain(3);
  // Longer than the reading buffer, so it is passed over in pieces; its
  // carriage return is part of its line end.
  write(path, lines[0] + "\n" + std::string(600 << 10, 'x') + "\r\n" + lines[2] + "\n");
  auto log = open_log(path);
  const auto recent = log.recent();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].seq, 0u);
  EXPECT_EQ(recent[1].seq, 2u);
  const auto status = log.status();
  EXPECT_EQ(status.entries, 3u);
  EXPECT_EQ(status.tamper,
            (AuditTamper{2, "line is not a valid audit record: the line is longer than 65536 bytes"}));
  EXPECT_EQ(status.head_sha256, line_hash(lines[2]));

  // A record this log would write over the bound is refused, not written.
  const auto size = std::filesystem::file_size(path);
  auto huge = entry();
  huge.source = std::string(70'000, 's');
  const auto refused = log.append(huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("cannot write the audit log: the record takes ")) << refused.error();
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(log.status().entries, 3u);
}

TEST_F(AuditLogTest, OpenFailures) {
  std::filesystem::create_directories(path.parent_path());
  write(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "folder.jsonl");
  // A pipe nobody writes to would never end: refused, not read.
  const auto pipe = dir.path() / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {dir.path() / "file" / "sub" / "audit.jsonl", "cannot create audit folder: Not a directory (os error 20)"},
      {dir.path() / "folder.jsonl",
       "cannot read the audit log: " + (dir.path() / "folder.jsonl").string() + " is a folder, not a file"},
      {pipe, "cannot read the audit log: " + pipe.string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    auto log = AuditLog::open(c.path);
    ASSERT_FALSE(log.ok()) << c.path;
    EXPECT_EQ(log.error(), c.error);
  }
}

// The log is the file at its own name. A symbolic link there would have the
// records written into whatever file it names, chained onto that file's own
// lines: it is reported at open, and both files are left as they were.
TEST_F(AuditLogTest, ALinkAtTheLogsNameIsReportedNotChainedOnto) {
  std::filesystem::create_directories(path.parent_path());
  const auto records = test_lines::join(test_lines::chain(2));
  const auto other = dir.path() / "other.txt";
  const auto a_link = "cannot read the audit log: " + path.string() + " is a symbolic link";
  const struct {
    std::string name;
    std::string other_text;  // the file the link names; none: it names nothing
  } cases[] = {
      {"a link to another file", "someone else's notes\n"},
      {"a link to a log", records},
      {"a link to nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    std::filesystem::remove(other);
    if (!c.other_text.empty()) write(other, c.other_text);
    std::filesystem::create_symlink(other, path);
    auto log = AuditLog::open(path);
    ASSERT_FALSE(log.ok());
    EXPECT_EQ(log.error(), a_link);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(std::filesystem::exists(other), !c.other_text.empty());
    EXPECT_EQ(read(other), c.other_text);
  }
}

// A log whose first line is no record still opens: a crash during the very
// first write leaves a torn record, a failing disk leaves NUL bytes, and the
// person cannot be kept from starting the program by either. The break is
// reported at its line on every status, the new records take their places
// after the lines already there and chain to each other from the last of
// them, and every reader of the file still finds them.
TEST_F(AuditLogTest, AFirstLineThatIsNoRecordOpensAndStatusReportsIt) {
  std::filesystem::create_directories(path.parent_path());
  const auto records = test_lines::join(test_lines::chain(2));
  const struct {
    std::string name;
    std::string text;
    std::uint64_t lines;  // as open counts them
  } cases[] = {
      {"one torn record", records.substr(0, 50), 1},
      {"300 NUL bytes", std::string(300, '\0'), 1},
      {"a single line break", "\n", 1},
      {"an empty first line before records", "\n" + records, 3},
      {"other lines before records", "someone else's notes\n" + records, 3},
      {"bytes that are not UTF-8", "\xff\xfe\x80 torn\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    write(path, c.text);
    auto log = AuditLog::open(path);
    ASSERT_TRUE(log.ok()) << log.error();
    // Only a torn last line gets its line feed; nothing else is touched.
    const std::string opened = c.text.ends_with('\n') ? c.text : c.text + "\n";
    EXPECT_EQ(read(path), opened);

    ASSERT_TRUE(log->append(entry("first")).ok());
    ASSERT_TRUE(log->append(entry("second")).ok());
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), c.lines + 2);
    EXPECT_TRUE(read(path).starts_with(opened));

    // The new records: numbered by their lines, chained from the line before.
    const auto added = log->recent();
    ASSERT_GE(added.size(), 2u);
    const auto& first = added[added.size() - 2];
    const auto& second = added.back();
    EXPECT_EQ(first.seq, c.lines);
    EXPECT_EQ(first.prev, line_hash(lines[c.lines - 1]));
    EXPECT_EQ(second.seq, c.lines + 1);
    EXPECT_EQ(second.prev, line_hash(lines[c.lines]));

    const auto status = log->status();
    EXPECT_EQ(status.entries, c.lines + 2);
    EXPECT_FALSE(status.verified);
    ASSERT_TRUE(status.tamper);
    EXPECT_EQ(status.tamper->line, 1u);
    EXPECT_TRUE(status.tamper->reason.starts_with("line is not a valid audit record: ")) << status.tamper->reason;
    EXPECT_EQ(status.head_sha256, line_hash(lines.back()));
    // The status goes to the pages as JSON, whatever bytes the line held.
    EXPECT_NO_THROW((void)support::json::compact(to_json(status)));

    // Opened again, the log counts the same lines and goes on from its end.
    auto again = AuditLog::open(path);
    ASSERT_TRUE(again.ok()) << again.error();
    ASSERT_TRUE(again->append(entry("third")).ok());
    EXPECT_EQ(again->recent().back().seq, c.lines + 2);
    EXPECT_EQ(again->recent().back().prev, line_hash(lines.back()));
    EXPECT_EQ(again->status().tamper, status.tamper);
  }
}

// A link put at the log's name while the program runs takes no records: the
// append fails, the file it names stays as it was, and status says so.
TEST_F(AuditLogTest, ALinkPutInPlaceWhileRunningTakesNoRecords) {
  auto log = open_log(path);
  ASSERT_TRUE(log.append(entry()).ok());
  const auto other = dir.path() / "other.txt";
  write(other, "someone else's notes\n");
  std::filesystem::rename(path, dir.path() / "moved.jsonl");
  std::filesystem::create_symlink(other, path);
  const auto failed = log.append(entry("lost"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cannot write the audit log: " + path.string() + " is a symbolic link");
  EXPECT_EQ(read(other), "someone else's notes\n");
  const auto status = log.status();
  EXPECT_FALSE(status.verified);
  EXPECT_EQ(status.tamper, (AuditTamper{0, "cannot read the audit log: " + path.string() + " is a symbolic link"}));
  EXPECT_EQ(status.last_write_error, failed.error());
  EXPECT_EQ(status.entries, 1u);
}

TEST_F(AuditLogTest, FailedOpenForAppendKeepsTheSequenceNumber) {
  auto log = open_log(path);
  ASSERT_TRUE(log.append(entry()).ok());
  // The folder turns into a file: the log cannot be opened for appending.
  const auto folder = path.parent_path();
  std::filesystem::rename(folder, dir.path() / "moved");
  write(folder, "not a folder");
  auto failed = log.append(entry("lost"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cannot write the audit log: Not a directory (os error 20)");
  auto status = log.status();
  EXPECT_EQ(status.last_write_error, failed.error());
  EXPECT_EQ(status.entries, 1u);

  std::filesystem::remove(folder);
  std::filesystem::rename(dir.path() / "moved", folder);
  ASSERT_TRUE(log.append(entry("kept")).ok());
  EXPECT_EQ(log.recent().back().seq, 1u);
  EXPECT_EQ(log.recent().back().detail, "kept");
  status = log.status();
  EXPECT_EQ(status.last_write_error, std::nullopt);
  EXPECT_TRUE(status.verified);
  EXPECT_EQ(status.entries, 2u);
}

TEST_F(AuditLogTest, FailedWriteLeavesNoHalfLine) {
  auto log = open_log(path);
  ASSERT_TRUE(log.append(entry()).ok());
  ASSERT_TRUE(log.append(entry()).ok());
  const std::string before = read(path);
  {
    test::FileSizeLimit limit(before.size() + 10);  // room for 10 bytes of the next line
    auto failed = log.append(entry("cut short"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "cannot write the audit log: File too large (os error 27)");
  }
  EXPECT_EQ(read(path), before);
  auto status = log.status();
  EXPECT_TRUE(status.verified);
  EXPECT_EQ(status.last_write_error, "cannot write the audit log: File too large (os error 27)");

  ASSERT_TRUE(log.append(entry("whole")).ok());
  EXPECT_EQ(log.recent().back().seq, 2u);
  EXPECT_EQ(lines_of(path).size(), 3u);
  status = log.status();
  EXPECT_TRUE(status.verified);
  EXPECT_EQ(status.last_write_error, std::nullopt);
}

TEST_F(AuditLogTest, DeletedLogIsNeverVerified) {
  auto log = open_log(path);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(log.append(entry()).ok());
  const std::string head = log.status().head_sha256;
  std::filesystem::remove(path);
  EXPECT_EQ(log.status(),
            (AuditStatus{3, false,
                         AuditTamper{1,
                                     "the file holds 0 of the 3 lines written; lines were removed or the file was "
                                     "replaced or deleted"},
                         std::nullopt, head}));
  // The next line starts a new file but still chains to the old head.
  ASSERT_TRUE(log.append(entry()).ok());
  EXPECT_EQ(log.recent().back().prev, head);
  EXPECT_EQ(log.status().tamper, (AuditTamper{1, kPrevBroken}));
  EXPECT_EQ(log.status().entries, 4u);
}

TEST_F(AuditLogTest, ShortenedLogIsNeverVerified) {
  auto log = open_log(path);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(log.append(entry()).ok());
  auto lines = lines_of(path);
  lines.resize(3);
  write(path, test_lines::join(lines));
  EXPECT_EQ(log.status().tamper,
            (AuditTamper{4,
                         "the file holds 3 of the 5 lines written; lines were removed or the file was replaced or "
                         "deleted"}));
  write(path, "");
  EXPECT_EQ(log.status().tamper->line, 1u);
}

TEST_F(AuditLogTest, EditedLastLineIsCaughtWhileRunning) {
  auto log = open_log(path);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(log.append(entry()).ok());
  std::string text = read(path);
  text.replace(text.rfind("\"ok\":true"), 9, "\"ok\":false");
  write(path, text);
  EXPECT_EQ(log.status().tamper, (AuditTamper{3, "the last line is not the one written; it was changed or replaced"}));
  // After a restart nothing records what the last line was: the chain alone
  // cannot tell.
  EXPECT_TRUE(open_log(path).status().verified);
}

TEST_F(AuditLogTest, LinesFromAnotherWriterAreReported) {
  auto log = open_log(path);
  ASSERT_TRUE(log.append(entry()).ok());
  auto other = open_log(path);
  ASSERT_TRUE(other.append(entry()).ok());
  EXPECT_TRUE(other.status().verified);
  EXPECT_EQ(log.status().tamper,
            (AuditTamper{2, "the file holds 2 lines where 1 were written; lines were added by another program"}));
}

TEST_F(AuditLogTest, EditedEarlierLineIsReportedAfterIt) {
  auto log = open_log(path);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(log.append(entry("step " + std::to_string(i))).ok());
  std::string text = read(path);
  text.replace(text.find("step 4"), 6, "step X");
  write(path, text);
  EXPECT_EQ(log.status().tamper, (AuditTamper{6, kPrevBroken}));
}

// Verification reads the file without holding the log: appends go on
// meanwhile, and it verifies what the file held when it began, never taking
// the lines appended since for another program's.
TEST_F(AuditLogTest, StatusBesideAppendsIsAlwaysVerified) {
  auto log = open_log(path);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(log.append(entry()).ok());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(log.append(entry("step " + std::to_string(i))).ok());
    done = true;
  });
  int checks = 0;
  while (!done) {
    const auto status = log.status();
    EXPECT_TRUE(status.verified) << (status.tamper ? status.tamper->reason : "");
    EXPECT_GE(status.entries, 50u);
    ++checks;
  }
  writer.join();
  EXPECT_GT(checks, 0);
  const auto status = log.status();
  EXPECT_TRUE(status.verified);
  EXPECT_EQ(status.entries, 150u);
}

TEST_F(AuditLogTest, ConcurrentAppendsNeverInterleave) {
  auto log = open_log(path);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(log.append(entry("writer " + std::to_string(t))).ok());
    });
  }
  for (auto& writer : writers) writer.join();
  const auto status = log.status();
  EXPECT_TRUE(status.verified);
  EXPECT_EQ(status.entries, 80u);
}

}  // namespace
}  // namespace tessik::audit
