/*
 * Checks the ledger that holds a user's approvals until the matching call uses them. approve()
 * records an id with the hashes of the tool call and returns a receipt; consume() must then be
 * given the same id, tool and arguments before the approval runs out. The time is passed into
 * both, so the tests step over the expiry boundary without waiting. An attempt to consume uses the
 * approval up even when it is refused.
 */
#include "approvals/approval_ledger.h"

#include <gtest/gtest.h>

#include "approvals/call_hash.h"

namespace tessik::approvals {
namespace {

using nlohmann::json;

// Milliseconds. The tests add offsets to it; an approval lasts 900000 ms, so one given at kNow is
// gone at kNow + 900000.
constexpr std::uint64_t kNow = 1'700'000'000'000;
const std::string kNoPending = "no pending approval with this id (it may be used, expired or never recorded)";

// Repeats a whole piece, which may be several bytes long, as "é" is. `times` therefore counts
// characters here, not bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ApprovalLedger, ApprovalIds) {
  const struct {
    std::string id;
    bool accepted;
  } cases[] = {
      {repeat("a", 128), true},  {repeat("a", 129), false}, {"", false},
      {repeat("é", 128), true},  // 256 bytes, 128 characters
      {repeat("é", 129), false}, {"with space", true},      {"tab\there", false},
      {"line\nfeed", false},     {"del\x7f", false},        {"c1\xc2\x85", false},  // U+0085
      {"bad\xff", false},
  };
  // A new ledger for every case, so that pending() being 0 shows the refused id left nothing
  // behind.
  for (const auto& c : cases) {
    ApprovalLedger ledger;
    auto receipt = ledger.approve(c.id, "ui_type", json::object(), kNow);
    if (c.accepted) {
      EXPECT_TRUE(receipt.ok()) << c.id << ": " << receipt.error();
    } else {
      ASSERT_FALSE(receipt.ok()) << c.id;
      EXPECT_EQ(receipt.error(), "approval id must be 1-128 printable characters");
      EXPECT_EQ(ledger.pending(), 0u);
    }
  }
}

TEST(ApprovalLedger, ReceiptBindsTheCall) {
  ApprovalLedger ledger;
  const json args = {{"text", "hello"}};
  auto receipt = ledger.approve("a1", "ui_type", args, kNow);
  ASSERT_TRUE(receipt.ok());
  // ui_type carries no script, so the last field is empty, and the reply below writes it as null
  // instead of leaving the member out.
  EXPECT_EQ(*receipt, (ApprovalReceipt{"a1", kNow + 900000, call_hash("ui_type", args), std::nullopt}));
  EXPECT_EQ(reply_body(*receipt), R"({"approvalId":"a1","expiresAtMs":1700000900000,"argsSha256":")" +
                                      call_hash("ui_type", args) + R"(","scriptSha256":null})");

  auto script = ledger.approve("a2", "run_jxa", {{"script", " 1+1 "}}, kNow);
  ASSERT_TRUE(script.ok());
  // The script is trimmed before it is hashed: " 1+1 " gives the hash of "1+1".
  EXPECT_EQ(script->script_sha256, sha256_hex("1+1"));
  EXPECT_EQ(to_json(*script)["scriptSha256"], sha256_hex("1+1"));
}

// The id is still taken at 899999 ms and free again at 900000 ms, without anyone having consumed
// it.
TEST(ApprovalLedger, SameIdTwiceOnlyAfterExpiry) {
  ApprovalLedger ledger;
  ASSERT_TRUE(ledger.approve("a", "ui_type", json::object(), kNow).ok());
  auto again = ledger.approve("a", "ui_type", json::object(), kNow + 899999);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "an approval with this id is already pending");
  EXPECT_TRUE(ledger.approve("a", "ui_type", json::object(), kNow + 900000).ok());
}

TEST(ApprovalLedger, AtMost256Pending) {
  ApprovalLedger ledger;
  // Recorded 1000 ms before the other 255, so at kNow + 900000 it alone has expired; the others
  // last until kNow + 901000.
  ASSERT_TRUE(ledger.approve("early", "ui_type", json::object(), kNow).ok());
  for (int i = 1; i < 256; ++i)
    ASSERT_TRUE(ledger.approve(std::to_string(i), "ui_type", json::object(), kNow + 1000).ok());
  auto full = ledger.approve("one more", "ui_type", json::object(), kNow + 1000);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "too many pending approvals");
  EXPECT_EQ(ledger.pending(), 256u);
  // Once "early" has expired it makes room.
  EXPECT_TRUE(ledger.approve("one more", "ui_type", json::object(), kNow + 900000).ok());
  // Still full: one expired entry went out and one new entry came in.
  EXPECT_EQ(ledger.pending(), 256u);
  // clear() returns how many approvals it dropped.
  EXPECT_EQ(ledger.clear(), 256u);
  EXPECT_EQ(ledger.pending(), 0u);
}

TEST(ApprovalLedger, ConsumeIsSingleUseAndExpires) {
  ApprovalLedger ledger;
  const json args = {{"text", "x"}};
  ASSERT_TRUE(ledger.approve("a", "ui_type", args, kNow).ok());
  ASSERT_TRUE(ledger.approve("b", "ui_type", args, kNow).ok());
  // The last millisecond in which the approval is good; "b" is tried one millisecond later and is
  // refused.
  EXPECT_TRUE(ledger.consume("a", "ui_type", args, kNow + 899999).ok());
  EXPECT_EQ(ledger.consume("a", "ui_type", args, kNow + 899999).error(), kNoPending);
  EXPECT_EQ(ledger.consume("b", "ui_type", args, kNow + 900000).error(), "the approval expired; ask the user again");
  // The time is back at kNow, when "b" would still be good, so this shows that the expired attempt
  // removed it.
  EXPECT_EQ(ledger.consume("b", "ui_type", args, kNow).error(), kNoPending);
  EXPECT_EQ(ledger.consume("never", "ui_type", args, kNow).error(), kNoPending);
}

TEST(ApprovalLedger, ConsumeRefusesAnyOtherCall) {
  const json approved = {{"script", "tell app \"Finder\" to activate"}, {"purpose", "p"}};
  const struct {
    std::string_view tool;
    json args;
    std::string error;  // empty: consented
  } cases[] = {
      {"run_applescript", approved, ""},
      // Same trimmed script, different arguments.
      {"run_applescript",
       {{"script", " tell app \"Finder\" to activate\n"}, {"purpose", "p"}},
       "this call differs from the one the user approved"},
      {"run_applescript",
       {{"script", "tell app \"Mail\" to activate"}, {"purpose", "p"}},
       "the script changed after it was approved"},
      {"run_applescript", {{"purpose", "p"}}, "the script changed after it was approved"},
      {"run_applescript",
       {{"script", "tell app \"Finder\" to activate"}, {"purpose", "q"}},
       "this call differs from the one the user approved"},
      // Another tool: run_jxa hashes the same script the same way, but the call differs.
      {"run_jxa", approved, "this call differs from the one the user approved"},
      {"ui_type", approved, "the script changed after it was approved"},
  };
  // The errors show the order of the checks. The script hash is compared first, so a changed or
  // missing script is named as such although the whole call differs too. A ui_type call has no
  // script hash, which does not equal the approved one, and so it gets the script error as well.
  // Only when the script hashes agree does the hash of the whole call decide.
  for (const auto& c : cases) {
    ApprovalLedger ledger;
    ASSERT_TRUE(ledger.approve("id", "run_applescript", approved, kNow).ok());
    // One millisecond after the approval, so expiry plays no part in the outcome.
    auto consumed = ledger.consume("id", c.tool, c.args, kNow + 1);
    if (c.error.empty()) {
      EXPECT_TRUE(consumed.ok()) << consumed.error();
    } else {
      ASSERT_FALSE(consumed.ok()) << c.args;
      EXPECT_EQ(consumed.error(), c.error) << c.args;
      // A refused attempt still used the approval up.
      EXPECT_EQ(ledger.consume("id", "run_applescript", approved, kNow + 1).error(), kNoPending);
    }
  }
}

TEST(ApprovalLedger, ScriptChangeForJxa) {
  ApprovalLedger ledger;
  // The purpose stays the same in both calls; the script is the single difference.
  ASSERT_TRUE(ledger.approve("j", "run_jxa", {{"script", "1"}, {"purpose", "p"}}, kNow).ok());
  EXPECT_EQ(ledger.consume("j", "run_jxa", {{"script", "2"}, {"purpose", "p"}}, kNow).error(),
            "the script changed after it was approved");
}

}  // namespace
}  // namespace tessik::approvals
