/*
 * Runs the approval loop against the fake cloud, with scripted replies and a sleeper that takes no
 * time, then compares the decisions posted, the events reported and the waits asked for. Replies
 * queued for one path are served in order, so a script is read top to bottom. Three scripts finish
 * with a 401, which is what makes the loop return. The loop and should_auto_approve both consult
 * the fixture's runtime for its rules and kill switch.
 */
#include "agent/approval_loop.h"

#include <gtest/gtest.h>

#include "agent/cloud_loop_fixture.h"

namespace tessik::agent {
namespace {

using namespace std::chrono_literals;
using test::CloudLoopTest;
using test::FakeReply;

using ms = std::chrono::milliseconds;

std::string decision_path(std::string_view id) { return "/api/v1/device/tool-calls/" + std::string(id) + "/decision"; }

TEST_F(CloudLoopTest, ApprovesOnlyReadOnlyCallsTheLocalRulesAllow) {
  write_policy(R"({"rules":{"list_windows":"ask","list_running_apps":"deny","spotlight_search":"allow"}})");
  // SetUp has already opened a runtime, so it is opened again here to start from the policy just
  // written.
  rt = open();
  // Only a1 and a8 pass. A read label is not enough: the screenshot a2, the unlisted tool a3 and
  // the writing tool a4 are left alone. So are a5, labelled write, a6 and a7, which the policy
  // sets to ask and deny, and a9, because the risk is matched with its case.
  cloud.reply("GET", std::string(kApprovalsPath), FakeReply::json(200, R"([
      {"id":"a1","tool":"read_clipboard","risk":"read","args":{}},
      {"id":"a2","tool":"take_screenshot","risk":"read","args":{}},
      {"id":"a3","tool":"teleport","risk":"read","args":{}},
      {"id":"a4","tool":"write_clipboard","risk":"read","args":{"text":"x"}},
      {"id":"a5","tool":"list_directory","risk":"write","args":{}},
      {"id":"a6","tool":"list_windows","risk":"read","args":{}},
      {"id":"a7","tool":"list_running_apps","risk":"read","args":{}},
      {"id":"a8","tool":"spotlight_search","risk":"read","args":{"query":"x"},"expiresAt":"2030-01-01T00:00:00Z"},
      {"id":"a9","tool":"list_directory","risk":"Read","args":{}}])"));
  cloud.reply("POST", decision_path("a1"), FakeReply::json(200, "{}"));
  cloud.reply("POST", decision_path("a8"), FakeReply::text(500, "boom"));
  cloud.reply("GET", std::string(kApprovalsPath), FakeReply::text(500, "down"));
  // The third listing is rejected, which ends the loop; without it run_async would wait on a loop
  // that keeps listing.
  cloud.reply("GET", std::string(kApprovalsPath), FakeReply::text(401, ""));
  auto loop = context();
  test::run_async(async, approval_loop(loop));

  std::vector<std::string> decided;
  for (const auto& r : cloud.requests()) {
    if (r.method != "POST") continue;
    decided.push_back(r.path);
    EXPECT_EQ(r.body, R"({"decision":"approve"})");
    EXPECT_EQ(r.header("authorization"), "Bearer device-token-1");
  }
  EXPECT_EQ(decided, (std::vector<std::string>{decision_path("a1"), decision_path("a8")}));
  EXPECT_EQ(log.events(), (std::vector<AgentEvent>{
                              AutoApproved{"read_clipboard"},
                              Retrying{"could not approve a read-only call: API returned 500: boom", 2s},
                              Retrying{"could not list approvals: API returned 500: down", 2s},
                          }));
  // One wait follows the first listing, even though a8's decision failed, and one follows the
  // failed listing. The 401 returns without a third.
  EXPECT_EQ(sleeper.sleeps(), (std::vector<ms>{2s, 2s})) << "a listing every 2 s, failed or not";
}

TEST_F(CloudLoopTest, ShouldAutoApproveFollowsTheRuntime) {
  const auto approval = [](std::string tool, std::string risk) {
    return client::PendingApproval{"a", std::move(tool), std::move(risk), nlohmann::json::object(), std::nullopt};
  };
  EXPECT_TRUE(should_auto_approve(*rt, approval("list_directory", "read")));
  EXPECT_FALSE(should_auto_approve(*rt, approval("take_screenshot", "read")));
  EXPECT_FALSE(should_auto_approve(*rt, approval("list_directory", "write")));
  // The switch is read at the time of the call: the same approval that passed at the top of this
  // test is now refused.
  ASSERT_TRUE(rt->set_kill_switch(true));
  EXPECT_FALSE(should_auto_approve(*rt, approval("list_directory", "read")));
}

TEST_F(CloudLoopTest, ARejectedDecisionEndsTheApprovalLoop) {
  cloud.reply("GET", std::string(kApprovalsPath), FakeReply::json(200, R"([
      {"id":"a1","tool":"read_clipboard","risk":"read","args":{}},
      {"id":"a2","tool":"list_directory","risk":"read","args":{}}])"));
  cloud.reply("POST", decision_path("a1"), FakeReply::text(401, ""));
  auto loop = context();
  test::run_async(async, approval_loop(loop));
  // The 401 on a1 returns from the middle of the list, so a2 is not attempted and no retry is
  // reported.
  EXPECT_TRUE(cloud.requests_to("POST", decision_path("a2")).empty());
  EXPECT_TRUE(log.events().empty());
}

TEST_F(CloudLoopTest, TheApprovalLoopIdlesSilentlyWhileTheKillSwitchIsOn) {
  ASSERT_TRUE(rt->set_kill_switch(true));
  // This reply stays queued while the switch is on, and ends the loop at its first listing
  // afterwards.
  cloud.reply("GET", std::string(kApprovalsPath), FakeReply::text(401, ""));
  auto loop = context();
  auto ended = test::start_async(async, approval_loop(loop));
  // Twenty waits show that the loop went round many times, so the empty request list below is not
  // just a loop that had yet to start.
  ASSERT_TRUE(sleeper.wait_for_sleeps(20));
  EXPECT_TRUE(cloud.requests().empty());
  ASSERT_TRUE(rt->set_kill_switch(false));
  test::get_within(ended);
  for (const auto d : sleeper.sleeps()) EXPECT_EQ(d, kPauseStep);
  EXPECT_TRUE(log.events().empty()) << "the claim loop announces the pause";
}

}  // namespace
}  // namespace tessik::agent
