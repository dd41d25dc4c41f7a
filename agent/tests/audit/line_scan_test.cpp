/*
 * Compares two ways of reading an audit line: scan_line, which may decline a line by returning
 * nothing, and the full record reader. Each test damages or rewrites one valid first line of a log
 * and passes it to expect_agreement, which checks the scanned fields against the reader's and
 * verify_lines against verify_by_reader. One test uses a table of named cases, the other applies
 * small byte edits at each position.
 */
#include "audit/line_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audit/audit_lines.h"
#include "audit/verify.h"

namespace tessik::audit {
namespace {

// A log of one line (no line feed inside it) verified the way it was before
// the scanner: every line read by the record reader. The scanner must never
// change a result.
Verification verify_by_reader(std::string_view line) {
  // The order of the checks decides which message a line with several faults gets: parsing first,
  // then prev, then seq.
  auto record = support::json::read_text<AuditRecord>(line);
  if (!record) return AuditTamper{1, "line is not a valid audit record: " + record.error()};
  // A lone line is the first of its log, so its prev must be the zero hash and its seq must be 0.
  if (record->prev != kZeroHash)
    return AuditTamper{1, "previous-line hash does not match; an earlier line was changed, removed or reordered"};
  if (record->seq != 0) return AuditTamper{1, fmt::format("sequence number {} where 0 was expected", record->seq)};
  return VerifiedChain{1, line_hash(line)};
}

// The scanner may leave a line to the reader, but what it reads must be what
// the reader reads, and the verifier must answer as the reader alone would.
void expect_agreement(std::string_view line, std::string_view what) {
  const auto scanned = scan_line(line);
  auto record = support::json::read_text<AuditRecord>(line);
  if (scanned) {
    // ASSERT leaves only this helper, before the record is dereferenced without a value; the
    // caller's loop goes on with its next case.
    ASSERT_TRUE(static_cast<bool>(record)) << what << ": scanned a line the reader refuses: " << line;
    EXPECT_EQ(scanned->seq, record->seq) << what;
    EXPECT_EQ(scanned->prev, record->prev) << what;
  }
  // Told the "prev" to expect, it reads the same.
  const auto told = scan_line(line, kZeroHash);
  // The expected hash is only a hint. A line whose prev is 64 times 'a' must still be accepted,
  // and must give back its own prev rather than the zero hash it was told.
  ASSERT_EQ(told.has_value(), scanned.has_value()) << what;
  if (told) {
    EXPECT_EQ(told->seq, scanned->seq) << what;
    EXPECT_EQ(told->prev, scanned->prev) << what;
  }
  // The added line feed makes even an empty line count as a line. Without it, "" would be a log of
  // no lines and verify as intact, while the reader reports an EOF error.
  EXPECT_EQ(verify_lines(std::string(line) + "\n"), verify_by_reader(line)) << what << ": " << line;
}

AuditRecord line_record() {
  // With the zero hash as its prev, the unchanged line verifies as a whole log, so a refusal comes
  // from the change a test makes.
  auto record = test_lines::sample(0);
  record.prev = std::string(kZeroHash);
  return record;
}

// Takes a plain function pointer, so only lambdas without captures can be passed. The change is
// made before writing, so the result is still in the writer's own form.
std::string line_with(void (*change)(AuditRecord&)) {
  auto record = line_record();
  change(record);
  return to_line(record);
}

TEST(LineScan, AgreesWithTheRecordReader) {
  const std::string written = to_line(line_record());
  // Replaces the first occurrence of `from` in the written line. It uses EXPECT because ASSERT
  // cannot be used in a function that returns a value; the check on npos then keeps replace from
  // throwing, and the line comes back unchanged in a test already marked as failed.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string line = written;
    const auto at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) line.replace(at, from.size(), to);
    return line;
  };
  // `scanned` says only whether the scanner reads the line itself, not whether the line verifies:
  // "later line" is scanned yet refused for its seq of 7, and "spaces" is not scanned yet is a
  // valid record. 18446744073709551616 is UINT64_MAX + 1, the first number that no longer fits.
  // Some literals are split after a hex escape because a following 'a' or 'c' would otherwise be
  // taken as further hex digits.
  const struct {
    std::string_view name;
    std::string line;
    bool scanned;  // the scanner reads it itself
  } cases[] = {
      // Lines as the log writes them.
      {"written", written, true},
      {"no outcome", line_with([](AuditRecord& r) { r.ok = std::nullopt; }), true},
      {"failed", line_with([](AuditRecord& r) { r.ok = false; }), true},
      {"approved", line_with([](AuditRecord& r) { r.phase = Phase::Approved; }), true},
      {"refused", line_with([](AuditRecord& r) { r.phase = Phase::Refused; }), true},
      {"start", line_with([](AuditRecord& r) { r.phase = Phase::Start; }), true},
      {"escapes in texts", line_with([](AuditRecord& r) { r.detail = "a \"b\" \\c\n\t\x01/d"; }), true},
      {"non-ASCII texts", line_with([](AuditRecord& r) { r.detail = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"; }),
       true},
      {"largest numbers", line_with([](AuditRecord& r) { r.at_ms = UINT64_MAX; }), true},
      {"later line", line_with([](AuditRecord& r) { r.seq = 7; }), true},
      {"other prev", line_with([](AuditRecord& r) { r.prev = std::string(64, 'a'); }), true},
      // Valid records in another form: the reader decides.
      {"spaces", edited("\"seq\":0,", "\"seq\" : 0 , "), false},
      {"keys reordered", edited("{\"seq\":0,\"atMs\":1700000000000", "{\"atMs\":1700000000000,\"seq\":0"), false},
      {"ok left out", edited("\"ok\":true,", ""), false},
      {"escaped prev", edited("\"prev\":\"0", "\"prev\":\"\\u0030"), false},
      {"escaped phase", edited("\"done\"", "\"d\\u006fne\""), false},
      {"surrogate pair", edited("characters", "\\ud83d\\ude00"), false},
      {"trailing space", written + " ", false},
      // Lines that are not records, one of each kind.
      {"empty", "", false},
      {"cut short", written.substr(0, written.size() - 1), false},
      {"cut in a string", written.substr(0, written.size() - 10), false},
      {"trailing characters", written + "x", false},
      {"second value", written + "{}", false},
      {"not an object", "[0]", false},
      {"unknown key", edited("{\"seq\"", "{\"note\":1,\"seq\""), false},
      {"repeated key", edited("\"tool\":", "\"risk\":\"read\",\"tool\":"), false},
      {"missing key", edited("\"risk\":\"write\",", ""), false},
      {"unknown phase", edited("\"done\"", "\"ended\""), false},
      {"phase not a string", edited("\"done\"", "3"), false},
      {"text not a string", edited("\"ui\"", "null"), false},
      {"ok a string", edited("\"ok\":true", "\"ok\":\"true\""), false},
      {"ok misspelt", edited("\"ok\":true", "\"ok\":tru"), false},
      {"negative seq", edited("\"seq\":0", "\"seq\":-1"), false},
      {"fractional seq", edited("\"seq\":0", "\"seq\":0.5"), false},
      {"exponent seq", edited("\"seq\":0", "\"seq\":0e0"), false},
      {"leading zero", edited("\"seq\":0", "\"seq\":00"), false},
      {"seq too large", edited("\"seq\":0", "\"seq\":18446744073709551616"), false},
      {"seq a string", edited("\"seq\":0", "\"seq\":\"0\""), false},
      {"control byte",
       edited("characters",
              "char\x01"
              "acters"),
       false},
      {"carriage return", edited("characters", "char\racters"), false},
      {"invalid UTF-8", edited("characters", "charact\xff\xfers"), false},
      {"overlong UTF-8",
       edited("characters",
              "char\xc0\xaf"
              "acters"),
       false},
      {"encoded surrogate",
       edited("characters",
              "char\xed\xa0\x80"
              "acters"),
       false},
      {"cut UTF-8", edited("characters", "char\xe2\x82"), false},
      {"bad escape", edited("characters", "char\\xacters"), false},
      {"short unicode escape", edited("characters", "char\\u12"), false},
      {"lone surrogate escape", edited("characters", "\\ud83d"), false},
      {"lone trailing surrogate", edited("characters", "\\ude00"), false},
      {"unclosed", edited("\"ui\"", "\"ui"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_line(c.line).has_value(), c.scanned) << c.name;
    expect_agreement(c.line, c.name);
  }
}

// Every one-byte change to a written line: nothing the scanner accepts is
// refused by the reader, and verification words every refusal the same.
TEST(LineScan, AgreesOnEveryOneByteChange) {
  // The detail mixes escapes with characters of two, three and four UTF-8 bytes, so the edits also
  // land inside an escape or a multi-byte sequence.
  const std::string written =
      line_with([](AuditRecord& r) { r.detail = "a \"q\" \\ caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f"; });
  // The list begins with a NUL, so the view needs an explicit length; built from the pointer alone
  // it would be empty. The - 1 drops the literal's terminator. Keep line feeds out of the list:
  // one would split the text into two lines, and verify_by_reader handles just one.
  static constexpr char kBytes[] = "\0\x1f \"\\/,:{}[]0129-+.eEtfnul\x80\xbf\xc3\xed\xff";
  const std::string_view bytes(kBytes, sizeof kBytes - 1);
  // Runs one past the last byte so that insertion at the end is covered too; removal and
  // replacement need an existing byte and are guarded below.
  for (std::size_t at = 0; at <= written.size(); ++at) {
    if (at < written.size()) {
      std::string removed = written;
      removed.erase(at, 1);
      expect_agreement(removed, fmt::format("byte {} removed", at));
    }
    for (const char b : bytes) {
      std::string inserted = written;
      inserted.insert(at, 1, b);
      expect_agreement(inserted, fmt::format("byte {:#x} inserted at {}", static_cast<unsigned char>(b), at));
      if (at < written.size()) {
        std::string replaced = written;
        replaced[at] = b;
        expect_agreement(replaced, fmt::format("byte {} set to {:#x}", at, static_cast<unsigned char>(b)));
      }
    }
  }
}

}  // namespace
}  // namespace tessik::audit
