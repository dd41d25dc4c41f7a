/*
 * Tests listing pending tool calls and deciding on them, from the page's call to the request the
 * cloud receives. Each test starts from a paired shell and queues replies for a path; the calls
 * that follow use them up in that order. The checks then cover the command's answer, the requests
 * that were sent and the activity list.
 */
#include <string>

#include "desktop/approvals/approvals_commands.h"
#include "runner/runner_fixture.h"

namespace tessik::desktop::approvals {
namespace {

using tessik::test::FakeReply;

struct Approvals : test::PairedShell {
  Approvals() { t.listen_everywhere({"activity"}); }
};

const std::string kDecision = "/api/v1/device/tool-calls/c-1/decision";

TEST(ApprovalsCommands, NotPairedMeansNoTraffic) {
  Approvals a;
  // The fixture starts out paired, so the credentials are removed first; both commands must then
  // refuse before a request leaves.
  ASSERT_TRUE(credentials::clear(a.t.keychain));
  EXPECT_EQ(a.t.invoke("main", "approvals").error(), "this Mac is not paired");
  EXPECT_EQ(a.t.invoke("main", "decide", {{"id", "c-1"}, {"approve", true}}).error(), "this Mac is not paired");
  EXPECT_TRUE(a.cloud.requests().empty());
}

TEST(ApprovalsCommands, ThePendingListInTheCloudsOrder) {
  Approvals a;
  a.cloud.reply("GET", test::kApprovalsPath, FakeReply::json(200, "[]"));
  // The first entry has its keys out of order, an unknown `x` and no `expiresAt`. The page must
  // get a fixed key order, no `x` and a null expiry, with c-2 still ahead of c-1.
  a.cloud.reply("GET", test::kApprovalsPath,
                FakeReply::json(200, R"([{"risk":"write","id":"c-2","tool":"open_app","args":{"app":"Mail"},"x":1},)"
                                     R"({"id":"c-1","tool":"quit_app","risk":"write","args":null,)"
                                     R"("expiresAt":"2030-01-01T00:00:00Z"}])"));
  a.cloud.reply("GET", test::kApprovalsPath, FakeReply::text(401, ""));
  EXPECT_EQ(a.t.invoke("main", "approvals")->dump(), "[]");
  EXPECT_EQ(a.t.invoke("main", "approvals")->dump(),
            R"([{"id":"c-2","tool":"open_app","risk":"write","args":{"app":"Mail"},"expiresAt":null},)"
            R"({"id":"c-1","tool":"quit_app","risk":"write","args":null,"expiresAt":"2030-01-01T00:00:00Z"}])");
  EXPECT_EQ(a.t.invoke("main", "approvals").error(), "device token rejected (revoked or invalid)");
  EXPECT_EQ(a.cloud.requests_to("GET", test::kApprovalsPath)[0].header("authorization"), "Bearer token-1");
}

TEST(ApprovalsCommands, ADecisionIsSentAndNotedOnceTheCloudTookIt) {
  Approvals a;
  ASSERT_TRUE(a.runtime().set_kill_switch(true));  // the switch guards running, not deciding
  // Two accepted decisions, one refusal, and a 200 with an empty body, which must count as a
  // failure despite its status.
  a.cloud.reply("POST", kDecision, FakeReply::json(200, "{}"));
  a.cloud.reply("POST", kDecision, FakeReply::json(200, R"({"ok":true})"));
  a.cloud.reply("POST", kDecision, FakeReply::text(409, "already decided"));
  a.cloud.reply("POST", kDecision, FakeReply::text(200, ""));

  EXPECT_EQ(*a.t.invoke("main", "decide", {{"id", "c-1"}, {"approve", false}}), nullptr);
  EXPECT_EQ(*a.t.invoke("main", "decide", {{"id", "c-1"}, {"approve", true}}), nullptr);
  EXPECT_EQ(a.t.invoke("main", "decide", {{"id", "c-1"}, {"approve", true}}).error(),
            "API returned 409: already decided");
  EXPECT_TRUE(a.t.invoke("main", "decide", {{"id", "c-1"}, {"approve", true}}).error().starts_with("network error: "));

  const auto sent = a.cloud.requests_to("POST", kDecision);
  // The failed decisions reached the cloud too, once each.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"decision", "deny"}}));
  EXPECT_EQ(nlohmann::json::parse(sent[1].body), (nlohmann::json{{"decision", "approve"}}));
  // Only the two the cloud took are in the list, newest first.
  auto list = state::activity_list(a.state());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, "approved");
  EXPECT_EQ(list[0].ok, true);
  EXPECT_EQ(list[0].detail, "Approved tool call c-1");
  EXPECT_EQ(list[1].kind, "denied");
  // `ok` carries the decision, not whether sending it worked: this denial was accepted by the
  // cloud and still reads false.
  EXPECT_EQ(list[1].ok, false);
  EXPECT_EQ(list[1].detail, "Denied tool call c-1");
  EXPECT_EQ(list[1].tool, std::nullopt);
}

}  // namespace
}  // namespace tessik::desktop::approvals
