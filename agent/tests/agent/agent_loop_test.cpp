/*
 * Tests the agent loop against a scripted cloud, from claiming calls to posting their results, and
 * the ways the loop can end. Each test scripts the replies, starts the loop in the background,
 * waits until it has reached a known point, and then stops it or lets a reply end it. Held replies
 * and held sleeps pin the two polling loops in place, so the order of events does not depend on
 * timing. Afterwards the tests compare the recorded requests, events and final status.
 */
#include "agent/agent_loop.h"

#include <gtest/gtest.h>

#include "agent/cloud_loop_fixture.h"
#include "support/json_write.h"
#include "test_support/child_process.h"
#include "test_support/fake_launcher.h"
#include "tools/catalogue.h"
#include "tools/dispatcher.h"

namespace tessik::agent {
namespace {

using namespace std::chrono_literals;
using test::CloudLoopTest;
using test::FakeReply;

// Adds what the real call path needs, a folder policy and a launcher, to the cloud fixture. Tests
// about calls themselves use start; tests about stopping and errors use start_with and supply
// their own runner.
class AgentLoopTest : public CloudLoopTest {
 protected:
  void SetUp() override {
    CloudLoopTest::SetUp();
    auto made = policy::Policy::create({dir.path()});
    ASSERT_TRUE(made) << made.error();
    folders.emplace(std::move(*made));
  }

  // The product's loop, with the gate and the tool dispatcher.
  std::future<Status> start() {
    return test::start_async(
        async, run(*client, std::string(kToken), rt, *folders, launcher, log.handler(), stop.stopped(), sleeper));
  }
  // The loop with a double in place of the gate.
  std::future<Status> start_with(CallRunner runner) {
    return test::start_async(
        async, run_with(*client, std::string(kToken), rt, std::move(runner), log.handler(), stop.stopped(), sleeper));
  }

  // Optional because a Policy comes out of a create that can fail, which SetUp has to check first.
  // start dereferences it, so it needs a finished SetUp.
  std::optional<policy::Policy> folders;
  test::FakeLauncher launcher;
};

// A call that waits until it is cancelled, and says when it started and
// whether it was stopped.
struct EndlessCall {
  std::promise<void> started;
  std::atomic<bool> cancelled{false};
  // Nothing sets this, so a wait for its change can end only by cancellation.
  support::Watch<bool> never{false};

  CallRunner runner() {
    return [this](const client::DeviceToolCall&) -> support::awaitable<Result<std::string>> {
      // A promise can be set only once, so one EndlessCall serves a single call; a second one
      // would throw here.
      started.set_value();
      try {
        auto seen = never.get();
        // Waits again from the version last seen, should a wait ever return.
        for (;;) seen = co_await never.changed(seen.version);
      } catch (const std::exception& e) {
        // Records whether the exception was a cancellation, then passes it on so that the loop
        // still sees the call end that way.
        cancelled = support::is_cancellation(e);
        throw;
      }
    };
  }
};

TEST_F(AgentLoopTest, AClaimedCallRunsThroughTheGateAndItsExactResultIsPosted) {
  // The rule is written before the runtime is opened on the next line. It denies one tool, so a
  // single batch covers a call that runs, one that is refused and one that names an unknown tool.
  write_policy(R"({"rules":{"write_text_file":"deny"}})");
  rt = open();
  // The quotes and the accented letter show that the output is escaped as JSON and otherwise
  // arrives unchanged.
  clipboard->set("h\u00e9llo \"world\"");
  sleeper.hold(kApprovalPeriod);  // the approval loop lists once, then waits
  cloud.always("GET", std::string(kApprovalsPath), FakeReply::json(200, "[]"));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, R"([
      {"id":"c1","tool":"read_clipboard","risk":"write","args":{}},
      {"id":"c2","tool":"write_text_file","risk":"destructive","args":{"path":"/tmp/x","content":"y"}},
      {"id":"c3","tool":"teleport","risk":"read","args":{}}])"));
  for (const auto* id : {"c1", "c2", "c3"}) cloud.reply("POST", result_path(id), FakeReply::json(200, "{}"));
  // After the one batch, further claims hang like an idle long poll, which keeps the loop quiet
  // while results are examined.
  cloud.always("GET", std::string(kClaimPath), FakeReply::held(FakeReply::json(200, "[]")));
  auto ended = start();

  // The second claim is taken as the sign that the first batch is finished, so the posts are read
  // without more waiting.
  ASSERT_TRUE(cloud.wait_for("GET", kClaimPath, 2));
  EXPECT_EQ(posted_results("c1"), (std::vector<std::string>{"{\"ok\":true,\"output\":\"h\u00e9llo \\\"world\\\"\"}"}));
  EXPECT_EQ(posted_results("c2"), (std::vector<std::string>{R"({"ok":false,"error":"denied by local policy"})"}));
  // Taken from the tools code, so the test checks that the message is passed through and does not
  // fix its wording.
  const std::string unknown = tools::unsupported_tool("teleport").message;
  EXPECT_EQ(posted_results("c3"),
            (std::vector<std::string>{R"({"ok":false,"error":)" + support::json::quote(unknown) + "}"}));
  for (const auto* id : {"c1", "c2", "c3"}) {
    const auto posts = cloud.requests_to("POST", result_path(id));
    // Exactly one post for each call: a refused or unknown call is answered too, and no result is
    // sent twice.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("content-type"), "application/json");
    EXPECT_EQ(posts[0].header("authorization"), "Bearer device-token-1");
  }
  EXPECT_EQ(log.events(), (std::vector<AgentEvent>{
                              ToolExecuted{"read_clipboard", "read_clipboard completed", true},
                              ToolExecuted{"write_text_file", "denied by local policy", false},
                              ToolExecuted{"teleport", unknown, false},
                          }));
  // The gate wrote the calls' lines with the cloud as the caller.
  const auto c1 = lines_of(*rt, "c1");
  ASSERT_FALSE(c1.empty());
  EXPECT_EQ(c1.back().source, "cloud");
  EXPECT_EQ(lines_of(*rt, "c2").at(0).phase, audit::Phase::Refused);

  stop.stop();
  auto status = test::get_within(ended);
  EXPECT_TRUE(status) << status.error();
  cloud.release();
}

TEST_F(AgentLoopTest, StoppingCancelsTheLongPollAndNothingClaimedAfterwardsRuns) {
  sleeper.hold(kApprovalPeriod);
  cloud.always("GET", std::string(kApprovalsPath), FakeReply::json(200, "[]"));
  // The held reply carries a call, so a loop that still listened after the stop would have
  // something to run.
  cloud.reply(
      "GET", std::string(kClaimPath),
      FakeReply::held(FakeReply::json(200, R"([{"id":"late","tool":"read_clipboard","risk":"read","args":{}}])")));
  std::atomic<int> runs{0};
  auto ended = start_with([&](const client::DeviceToolCall&) -> support::awaitable<Result<std::string>> {
    ++runs;
    co_return "ran";
  });
  // Both loops must be parked, one in its poll and one in its sleep, before the stop; otherwise it
  // could land before the poll was open.
  ASSERT_TRUE(cloud.wait_for("GET", kClaimPath, 1));
  ASSERT_TRUE(sleeper.wait_for_sleeps_of(kApprovalPeriod, 1));

  stop.stop();
  auto status = test::get_within(ended);
  EXPECT_TRUE(status) << status.error();
  // The poll's connection was closed, not left to finish in the background.
  ASSERT_TRUE(test::eventually([&] { return cloud.connections_closed_by_client() >= 1; }));
  // The late call is let go only after the loop has ended, and the checks below then find no run,
  // no post and no event.
  cloud.release();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(cloud.requests_to("POST", result_path("late")).empty());
  EXPECT_TRUE(log.events().empty());
}

TEST_F(AgentLoopTest, StoppingAbandonsTheRunningCallWithoutAResult) {
  sleeper.hold(kApprovalPeriod);
  cloud.always("GET", std::string(kApprovalsPath), FakeReply::json(200, "[]"));
  cloud.reply("GET", std::string(kClaimPath),
              FakeReply::json(200, R"([{"id":"c1","tool":"read_clipboard","risk":"read","args":{}}])"));
  EndlessCall call;
  auto ended = start_with(call.runner());
  // The stop has to arrive while the call is running, so the test waits for the runner's own
  // signal. The limit makes a call that never starts a failure and not a hang.
  ASSERT_EQ(call.started.get_future().wait_for(20s), std::future_status::ready);

  stop.stop();
  auto status = test::get_within(ended);
  // Being stopped is a normal end: the status is a success although a call was cut off.
  EXPECT_TRUE(status) << status.error();
  EXPECT_TRUE(call.cancelled);
  EXPECT_TRUE(cloud.requests_to("POST", result_path("c1")).empty());
  EXPECT_TRUE(log.events().empty());
}

TEST_F(AgentLoopTest, ARejectedTokenOnEitherLoopEndsTheWholeLoop) {
  // The approval loop sees the 401 while the claim loop runs a call: the
  // call is abandoned and gets no result.
  cloud.reply("GET", std::string(kApprovalsPath), FakeReply::held(FakeReply::text(401, "revoked")));
  cloud.reply("GET", std::string(kClaimPath),
              FakeReply::json(200, R"([{"id":"c1","tool":"read_clipboard","risk":"read","args":{}}])"));
  EndlessCall call;
  auto ended = start_with(call.runner());
  // Both waits come before the release: the call is running and the approval request is in, so the
  // 401 arrives in the middle of the call.
  ASSERT_EQ(call.started.get_future().wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(cloud.wait_for("GET", kApprovalsPath, 1));
  cloud.release();

  auto status = test::get_within(ended);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "this Mac was unpaired or its token was revoked");
  EXPECT_TRUE(call.cancelled);
  EXPECT_TRUE(cloud.requests_to("POST", result_path("c1")).empty());
}

TEST_F(AgentLoopTest, ARejectedClaimEndsTheLoopAndDropsTheApprovalLoop) {
  sleeper.hold(kApprovalPeriod);
  cloud.always("GET", std::string(kApprovalsPath), FakeReply::json(200, "[]"));
  // The replies are used in order. The 500 is retried after a second and logged; the 401 that
  // follows is final and adds no retry event.
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(500, "flaky"));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(401, ""));
  // No call is ever claimed here, so an empty runner is enough.
  auto ended = start_with({});
  auto status = test::get_within(ended);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "this Mac was unpaired or its token was revoked");
  EXPECT_EQ(log.of<Retrying>(), (std::vector<Retrying>{Retrying{"API returned 500: flaky", 1s}}));
}

TEST_F(AgentLoopTest, WithTheKillSwitchOnNothingIsPolledAndThePauseIsAnnouncedOnce) {
  ASSERT_TRUE(rt->set_kill_switch(true).ok());
  auto ended = start_with({});
  // Forty pauses give a repeated announcement or a stray request plenty of chances to show up.
  ASSERT_TRUE(sleeper.wait_for_sleeps(40));
  stop.stop();
  EXPECT_TRUE(test::get_within(ended));
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(log.events(), (std::vector<AgentEvent>{KillSwitchChanged{true}}));
  // Every sleep is a pause step, so neither the approval period nor a retry delay was waited for
  // while the switch was on.
  for (const auto d : sleeper.sleeps()) EXPECT_EQ(d, kPauseStep);
}

TEST_F(AgentLoopTest, AStopSignalThatIsDestroyedStopsTheLoop) {
  sleeper.hold(kApprovalPeriod);
  cloud.always("GET", std::string(kApprovalsPath), FakeReply::json(200, "[]"));
  cloud.always("GET", std::string(kClaimPath), FakeReply::held(FakeReply::json(200, "[]")));
  // Declared outside the block so that the result can still be read after the signal is gone.
  std::future<Status> ended;
  {
    // A signal of its own in place of the fixture's. Leaving the block destroys it without a call
    // to stop, and that alone must end the loop with a success.
    StopSignal owner;
    ended = test::start_async(async,
                              run_with(*client, std::string(kToken), rt, {}, log.handler(), owner.stopped(), sleeper));
    ASSERT_TRUE(cloud.wait_for("GET", kClaimPath, 1));
  }
  EXPECT_TRUE(test::get_within(ended));
  cloud.release();
}

}  // namespace
}  // namespace tessik::agent
