/*
 * Pins the exact text of an audit record line and how strictly it is read back. The tests start
 * from the one record built by record(), turn it into text with to_line, and compare that with a
 * literal, with the generic JSON writer, or with what read_text returns. A changed key order,
 * escape or error wording therefore fails here.
 */
#include "audit/audit_record.h"

#include <gtest/gtest.h>

#include "audit/audit_lines.h"
#include "support/json_write.h"

namespace tessik::audit {
namespace {

// Leaves ok empty so that the written line shows null, and gives each text field its own value, so
// that a field written under the wrong key shows up.
AuditRecord record() {
  return AuditRecord{.seq = 7,
                     .at_ms = 1700000000123,
                     .phase = Phase::Refused,
                     .source = "cloud",
                     .call_id = "c-1",
                     .tool = "mail_send",
                     .risk = "destructive",
                     .ok = std::nullopt,
                     .detail = "denied by local policy",
                     .args_sha256 = "ab",
                     .prev = "cd"};
}

TEST(AuditRecord, LineHasFixedKeyOrderAndNullOk) {
  EXPECT_EQ(to_line(record()),
            R"({"seq":7,"atMs":1700000000123,"phase":"refused","source":"cloud","callId":"c-1","tool":"mail_send",)"
            R"("risk":"destructive","ok":null,"detail":"denied by local policy","argsSha256":"ab","prev":"cd"})");
  auto with_ok = record();
  with_ok.ok = false;
  EXPECT_NE(to_line(with_ok).find(R"("ok":false,)"), std::string::npos);
}

TEST(AuditRecord, StringsAreEscapedAsInTheCanonicalForm) {
  std::string every;
  // Runs through the ASCII bytes 0 to 0x7f, so control characters, the quote and the backslash all
  // pass through the escaping.
  for (int c = 0; c < 0x80; ++c) every += static_cast<char>(c);
  every += "é€😀/";
  auto r = record();
  r.detail = every;
  r.call_id = "\"\\";
  const std::string line = to_line(r);
  EXPECT_NE(line.find("\"detail\":" + support::json::quote(every) + ","), std::string::npos) << line;
  EXPECT_NE(line.find("\"callId\":" + support::json::quote("\"\\") + ","), std::string::npos) << line;
  // The line written straight from the fields is the record's object, compact.
  EXPECT_EQ(line, support::json::compact(to_json(r)));
}

TEST(AuditRecord, ReadsBackStrictly) {
  const std::string line = to_line(record());
  auto back = support::json::read_text<AuditRecord>(line);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, record());

  std::string without_ok = line;
  // The text `"ok":null,` is 10 bytes long, so the erase takes the comma too and leaves valid
  // JSON.
  without_ok.erase(without_ok.find(R"("ok":null,)"), 10);
  auto read = support::json::read_text<AuditRecord>(without_ok);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->ok, std::nullopt);

  // The column counts the bytes up to where reading stopped. For the extra key, the closing brace
  // is dropped and the 8 bytes of `,"extra"` are added, hence size - 1 + 8. In `{"seq":1,"seq":1}`
  // the second key's closing quote is byte 14.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"seq":1})", "missing field `atMs` at line 1 column 9"},
      {line.substr(0, line.size() - 1) + R"(,"extra":1})",
       "unknown field `extra`, expected one of `seq`, `atMs`, `phase`, `source`, `callId`, `tool`, `risk`, `ok`, "
       "`detail`, `argsSha256`, `prev` at line 1 column " +
           std::to_string(line.size() - 1 + 8)},
      {R"({"seq":1,"seq":1})", "duplicate field `seq` at line 1 column 14"},
      {R"({"seq":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"phase":"ended"})",
       "unknown variant `ended`, expected one of `approved`, `refused`, `start`, `done` at line 1 column 16"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto bad = support::json::read_text<AuditRecord>(c.text);
    ASSERT_FALSE(bad.ok()) << c.text;
    EXPECT_EQ(bad.error(), c.error);
  }
}

TEST(AuditRecord, RiskText) {
  EXPECT_EQ(risk_text(tools::Risk::Write), "write");
  EXPECT_EQ(risk_text(tools::Risk::Destructive), "destructive");
  EXPECT_EQ(risk_text(std::nullopt), "unknown");
}

}  // namespace
}  // namespace tessik::audit
