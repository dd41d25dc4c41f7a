/*
 * Checks that verification names the first line at which a log stops being a valid chain, with the
 * exact message. The tests build good lines with chain, damage a copy, join it into one text and
 * pass it to verify_lines; on success the result carries the line count and the hash of the last
 * line. Further tests cover line splitting, the length bound, and paths that are missing or are
 * not regular files.
 */
#include "audit/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "audit/audit_lines.h"
#include "support/json_record.h"
#include "test_support/temp_dir.h"

namespace tessik::audit {
namespace {

using test_lines::chain;
using test_lines::join;
using Lines = std::vector<std::string>;

const std::string kVerifyPrevBroken =
    "previous-line hash does not match; an earlier line was changed, removed or reordered";

// Changes the first occurrence only. If the text is not found, ASSERT ends this helper but not its
// caller, which goes on with unchanged text in a failed test.
void replace_once(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// A line feed ends a line and takes one carriage return before it along; a carriage return
// elsewhere stays in the line. A final line feed opens no further line, so "a\n" is one line, "\n"
// is one empty line and "" is none.
TEST(Verify, SplitsLines) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\r", {"a\rb\r"}},
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    LineSplitter splitter(c.text);
    std::vector<std::string_view> lines;
    std::string_view line;
    while (splitter.next(line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(Verify, FindsTheFirstBreak) {
  const auto six = chain(6);
  auto misnumbered = [] {
    std::vector<AuditRecord> records;
    for (std::uint64_t i = 0; i < 4; ++i) records.push_back(test_lines::sample(i));
    records[2].seq = 5;
    return chain(records);
  }();
  const struct {
    std::string_view name;
    std::function<std::string()> text;
    Verification expected;
  } cases[] = {
      {"intact", [&] { return join(six); }, VerifiedChain{6, line_hash(six[5])}},
      {"empty", [] { return std::string(); }, VerifiedChain{}},
      {"crlf line ends", [&] { return join(six, "\r\n"); }, VerifiedChain{6, line_hash(six[5])}},
      {"no final line feed",
       [&] {
         auto text = join(six);
         text.pop_back();
         return text;
       },
       VerifiedChain{6, line_hash(six[5])}},
      {"detail of line 5 edited",
       [&] {
         Lines lines = six;
         replace_once(lines[4], "4 characters", "9 characters");
         return join(lines);
       },
       AuditTamper{6, kVerifyPrevBroken}},
      {"line 5 made invalid",
       [&] {
         Lines lines = six;
         lines[4].pop_back();
         return join(lines);
       },
       AuditTamper{5, "line is not a valid audit record: EOF while parsing an object at line 1 column " +
                          std::to_string(six[4].size() - 1)}},
      {"last line edited, still valid",
       [&] {
         Lines lines = six;
         replace_once(lines[5], "\"ok\":true", "\"ok\":false");
         return join(lines);
       },
       VerifiedChain{6, line_hash([&] {
                       // No later line holds the last line's hash, so the edit shows only in the
                       // returned hash. The expected value is computed from the same edit.
                       std::string l = six[5];
                       replace_once(l, "\"ok\":true", "\"ok\":false");
                       return l;
                     }())}},
      {"line 3 deleted",
       [&] {
         Lines lines = six;
         lines.erase(lines.begin() + 2);
         return join(lines);
       },
       AuditTamper{3, kVerifyPrevBroken}},
      {"lines 2 and 3 swapped",
       [&] {
         Lines lines = six;
         std::swap(lines[1], lines[2]);
         return join(lines);
       },
       AuditTamper{2, kVerifyPrevBroken}},
      {"line inserted",
       [&] {
         Lines lines = six;
         lines.insert(lines.begin() + 4, six[0]);
         return join(lines);
       },
       AuditTamper{5, kVerifyPrevBroken}},
      {"empty line in the middle",
       [&] {
         Lines lines = six;
         lines.insert(lines.begin() + 2, "");
         return join(lines);
       },
       AuditTamper{3, "line is not a valid audit record: EOF while parsing a value at line 1 column 0"}},
      {"extra key on line 1",
       [&] {
         Lines lines = six;
         replace_once(lines[0], "{\"seq\"", "{\"note\":1,\"seq\"");
         return join(lines);
       },
       AuditTamper{1,
                   "line is not a valid audit record: unknown field `note`, expected one of `seq`, `atMs`, "
                   "`phase`, `source`, `callId`, `tool`, `risk`, `ok`, `detail`, `argsSha256`, `prev` at line 1 "
                   "column 7"}},
      {"sequence out of order", [&] { return join(misnumbered); },
       AuditTamper{3, "sequence number 5 where 2 was expected"}},
      {"prev and seq both wrong",
       [&] {
         Lines lines = misnumbered;
         lines.erase(lines.begin() + 1);
         return join(lines);
       },
       AuditTamper{2, kVerifyPrevBroken}},
      {"first line not chained to zeros", [&] { return join(Lines(six.begin() + 1, six.end())); },
       AuditTamper{1, kVerifyPrevBroken}},
      {"invalid UTF-8 in a line",
       [&] {
         Lines lines = six;
         replace_once(lines[1], "characters", "charact\xff\xfers");
         return join(lines);
       },
       AuditTamper{2, "line is not a valid audit record: invalid unicode code point at line 1 column 143"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_lines(c.text()), c.expected) << c.name;
  }
}

// A line over the bound is no record this log writes, however well it reads
// otherwise: reading it would mean holding all of it.
TEST(Verify, ALineOverTheBoundIsInvalid) {
  auto records = std::vector<AuditRecord>{test_lines::sample(0), test_lines::sample(1), test_lines::sample(2)};
  // The detail alone fills the bound, so the keys around it push the line over. Chaining comes
  // afterwards, which leaves the length as the only fault.
  records[1].detail = std::string(kMaxLineBytes, 'x');
  const auto lines = chain(records);
  ASSERT_TRUE(support::json::read_text<AuditRecord>(lines[1])) << "a record but for its length";
  const Verification expected =
      AuditTamper{2, "line is not a valid audit record: the line is longer than 65536 bytes"};
  EXPECT_EQ(verify_lines(join(lines)), expected);
  test::TempDir dir;
  const auto path = dir.path() / "audit.jsonl";
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before verify_file opens it.
  std::ofstream(path, std::ios::binary) << join(lines);
  EXPECT_EQ(verify_file(path), expected);
}

TEST(Verify, Files) {
  test::TempDir dir;
  // A log that does not exist gives the same result as an empty one: no lines and no error.
  EXPECT_EQ(verify_file(dir.path() / "missing.jsonl"), Verification(VerifiedChain{}));
  EXPECT_EQ(verify_file(dir.path()), Verification(AuditTamper{0, "cannot read the audit log: " + dir.path().string() +
                                                                     " is a folder, not a file"}));
  const auto pipe = dir.path() / "pipe.jsonl";
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so
  // verify_file must refuse it without waiting or the test would hang.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(verify_file(pipe),
            Verification(AuditTamper{0, "cannot read the audit log: " + pipe.string() + " is not a regular file"}));
}

}  // namespace
}  // namespace tessik::audit
