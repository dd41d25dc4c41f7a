/*
 * Drives the claim loop, which polls the cloud for tool calls, runs them through the context's
 * runner and posts their results. The early tests script the polls and check backoff, the kill
 * switch and failed posts with simple runners. The later ones send calls through the real runtime,
 * to see what happens when the cloud hands out the same id twice. Each script ends in a 401, which
 * makes the loop return. The fixture's runtime and audit log outlive a single loop, and the repeat
 * tests depend on that.
 */
#include "agent/claim_loop.h"

#include <gtest/gtest.h>

#include "agent/cloud_loop_fixture.h"
#include "approvals/call_hash.h"

namespace tessik::agent {
namespace {

using runtime::kAlreadyHandled;

using namespace std::chrono_literals;
using test::CloudLoopTest;
using test::FakeReply;

using ms = std::chrono::milliseconds;

TEST_F(CloudLoopTest, FailedPollsBackOffDoublingToThirtySecondsAndAGoodPollResets) {
  // Whatever the failure: an error status, a long error body, a reply that is not a list of calls.
  const std::string long_body = std::string(499, 'n') + std::string(101, 'x');
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(500, "down"));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(404, long_body));
  // Valid JSON with status 200, but an object where a list is expected: it counts as the third
  // failure and waits 4 s.
  cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, R"({"calls":[]})"));
  for (int i = 0; i < 3; ++i) cloud.reply("GET", std::string(kClaimPath), FakeReply::text(500, "down"));
  // An empty list is a good poll. It resets the delay, so the next failure waits 1 s again instead
  // of 30 s.
  cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, "[]"));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(500, "down"));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(503, "again"));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(401, ""));
  auto loop = context();
  test::run_async(async, claim_loop(loop));

  // Six failures double from 1 s, with 32 s held to 30 s. The good poll adds no wait, two more
  // failures give 1 s and 2 s, and the closing 401 returns at once.
  EXPECT_EQ(sleeper.sleeps(), (std::vector<ms>{1s, 2s, 4s, 8s, 16s, 30s, 1s, 2s}));
  const auto retries = log.of<Retrying>();
  ASSERT_EQ(retries.size(), 8u);
  EXPECT_EQ(retries[0], (Retrying{"API returned 500: down", 1s}));
  EXPECT_EQ(retries[1], (Retrying{"API returned 404: " + long_body.substr(0, 500), 2s}));
  EXPECT_EQ(retries[2], (Retrying{"network error: error decoding response body for url (" + cloud.url() +
                                      "/api/v1/device/tool-calls?wait=25)",
                                  4s}));
  EXPECT_EQ(retries[5], (Retrying{"API returned 500: down", 30s}));
  EXPECT_EQ(retries[7], (Retrying{"API returned 503: again", 2s}));
  // Eight failures, one good poll and the 401.
  EXPECT_EQ(cloud.requests_to("GET", kClaimPath).size(), 10u);
  for (const auto& request : cloud.requests_to("GET", kClaimPath))
    EXPECT_EQ(request.header("authorization"), "Bearer device-token-1");
}

TEST_F(CloudLoopTest, TheRetryDelayStaysAtThirtySeconds) {
  ms delay = kFirstRetryDelay;
  std::vector<ms> seen;
  for (int i = 0; i < 8; ++i) {
    seen.push_back(delay);
    // Doubling 16 s gives 32 s, which is held to 30 s, and 30 s maps to itself.
    delay = next_retry_delay(delay);
  }
  EXPECT_EQ(seen, (std::vector<ms>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
}

TEST_F(CloudLoopTest, KillSwitchIdlesInHalfSecondStepsAndIsAnnouncedOnceEachWay) {
  ASSERT_TRUE(rt->set_kill_switch(true));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(401, ""));
  auto loop = context();
  auto ended = test::start_async(async, claim_loop(loop));

  // By now the loop has passed the paused branch many times, which gives weight to the checks for
  // no requests and a single announcement.
  ASSERT_TRUE(sleeper.wait_for_sleeps(20));
  EXPECT_TRUE(cloud.requests().empty()) << "no poll while the kill switch is on";
  EXPECT_EQ(log.events(), (std::vector<AgentEvent>{KillSwitchChanged{true}}));
  ASSERT_TRUE(rt->set_kill_switch(false));
  test::get_within(ended);

  for (const auto d : sleeper.sleeps()) EXPECT_EQ(d, kPauseStep);
  EXPECT_EQ(log.events(), (std::vector<AgentEvent>{KillSwitchChanged{true}, KillSwitchChanged{false}}));
  // Polling starts again once the switch is off, and the first poll meets the queued 401.
  EXPECT_EQ(cloud.requests_to("GET", kClaimPath).size(), 1u);
}

TEST_F(CloudLoopTest, AFailedResultPostIsReportedOnceAndTheLoopGoesOn) {
  cloud.reply("GET", std::string(kClaimPath),
              FakeReply::json(200, R"([{"id":"c1","tool":"read_clipboard","risk":"read","args":{}},
                                       {"id":"c2","tool":"read_clipboard","risk":"read","args":{}}])"));
  cloud.reply("POST", result_path("c1"), FakeReply::text(500, "database down"));
  // A 204 has no body to decode, so the cloud has the result but the loop still reports that
  // posting it failed.
  cloud.reply("POST", result_path("c2"), FakeReply::text(204, ""));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(401, ""));
  int runs = 0;
  auto loop = context([&](const client::DeviceToolCall& call) -> support::awaitable<Result<std::string>> {
    ++runs;
    co_return "ran " + call.id;
  });
  test::run_async(async, claim_loop(loop));

  EXPECT_EQ(runs, 2);
  EXPECT_EQ(posted_results("c1"), (std::vector<std::string>{R"({"ok":true,"output":"ran c1"})"}));
  EXPECT_EQ(posted_results("c2"), (std::vector<std::string>{R"({"ok":true,"output":"ran c2"})"}));
  const std::string undecodable =
      "network error: error decoding response body for url (" + cloud.url() + "/api/v1/device/tool-calls/c2/result)";
  // The execution is reported before the failed post. The delay is 0ms because nothing is waited
  // for or posted again: the loop moves on to the next call.
  EXPECT_EQ(log.events(), (std::vector<AgentEvent>{
                              ToolExecuted{"read_clipboard", "read_clipboard completed", true},
                              Retrying{"could not report result: API returned 500: database down", 0ms},
                              ToolExecuted{"read_clipboard", "read_clipboard completed", true},
                              Retrying{"could not report result: " + undecodable, 0ms},
                          }));
  EXPECT_TRUE(sleeper.sleeps().empty()) << "a good poll is followed by the next one at once";
}

TEST_F(CloudLoopTest, ARejectedResultPostEndsTheLoop) {
  cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, R"([{"id":"c1","tool":"t","risk":"read","args":{}},
                                       {"id":"c2","tool":"t","risk":"read","args":{}}])"));
  // A 401 on a result ends the loop just as one on a poll does, so c2, claimed in the same batch,
  // is not run.
  cloud.reply("POST", result_path("c1"), FakeReply::text(401, ""));
  int runs = 0;
  auto loop = context([&](const client::DeviceToolCall&) -> support::awaitable<Result<std::string>> {
    ++runs;
    // An error from the runner is not a loop failure: its text is posted with ok false and
    // reported as a ToolExecuted that did not succeed.
    co_return Error{"denied by local policy"};
  });
  test::run_async(async, claim_loop(loop));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(posted_results("c1"), (std::vector<std::string>{R"({"ok":false,"error":"denied by local policy"})"}));
  EXPECT_TRUE(cloud.requests_to("POST", result_path("c2")).empty());
  EXPECT_EQ(log.events(), (std::vector<AgentEvent>{ToolExecuted{"t", "denied by local policy", false}}));
}

// The cloud hands a call out again when its result could not be posted, or
// to a loop started again while it ran: the call runs here once, and every
// later hand-out, to this loop, a new loop or the program started again, is
// refused in the audit log and in the result.
TEST_F(CloudLoopTest, ACallHandedOutAgainRunsOnce) {
  const std::string claimed = R"([{"id":"w1","tool":"write_clipboard","risk":"write","args":{"text":"x"}}])";
  test::InstantTool tool;
  // The lambda reads the fixture's rt when it is called, so after rt is reopened below the same
  // runner reaches the new runtime. The tool and its counter stay the same throughout.
  auto loop = context([&](const client::DeviceToolCall& call) {
    return rt->run_with(call.id, call.tool, call.args, runtime::Cloud{}, tool.dispatch());
  });
  // ordered_json keeps "ok" ahead of "error" as in the posted body; plain json would sort the keys
  // and the strings would differ.
  const std::string refused = nlohmann::ordered_json{{"ok", false}, {"error", kAlreadyHandled}}.dump();

  cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, claimed));
  // The call has run by this point and only its report fails, so the second hand-out meets a call
  // that is already done.
  cloud.reply("POST", result_path("w1"), FakeReply::text(500, "database down"));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, claimed));
  cloud.reply("POST", result_path("w1"), FakeReply::text(204, ""));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(401, ""));
  test::run_async(async, claim_loop(loop));
  EXPECT_EQ(*tool.calls, 1);
  EXPECT_EQ(posted_results("w1"), (std::vector<std::string>{R"({"ok":true,"output":"ran write_clipboard"})", refused}));

  // The first round starts a new loop on the same runtime, the second also opens the runtime
  // again.
  for (const bool program_restarted : {false, true}) {
    if (program_restarted) rt = open();
    cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, claimed));
    cloud.reply("POST", result_path("w1"), FakeReply::text(204, ""));
    cloud.reply("GET", std::string(kClaimPath), FakeReply::text(401, ""));
    auto again = context(loop.run_call);
    test::run_async(async, claim_loop(again));
    EXPECT_EQ(*tool.calls, 1) << program_restarted;
    EXPECT_EQ(posted_results("w1").back(), refused) << program_restarted;
  }

  using audit::Phase;
  std::vector<Phase> phases;
  for (const auto& line : lines_of(*rt, "w1")) {
    phases.push_back(line.phase);
    EXPECT_EQ(line.source, "cloud");
    EXPECT_EQ(line.args_sha256, approvals::call_hash("write_clipboard", {{"text", "x"}}));
    // Only refused lines are held to the text; the others are compared with themselves.
    EXPECT_EQ(line.detail, line.phase == Phase::Refused ? std::string(kAlreadyHandled) : line.detail);
  }
  // Start and Done come from the single run. The three refusals are the repeat within the first
  // loop, the new loop and the reopened runtime.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::Start, Phase::Done, Phase::Refused, Phase::Refused, Phase::Refused}));
  EXPECT_EQ(log.of<ToolExecuted>().back(), (ToolExecuted{"write_clipboard", std::string(kAlreadyHandled), false}));
}

// A call handed out again runs again unless it began to change something
// here: a read call whose result never reached the cloud reads again, and a
// call refused before it started is decided afresh. A call that did start is
// known whatever the log holds after it, and by its whole id.
TEST_F(CloudLoopTest, WhatACallHandedOutAgainMeetsDependsOnWhatItDidHere) {
  const auto ran = [](std::string_view tool) {
    return nlohmann::ordered_json{{"ok", true}, {"output", "ran " + std::string(tool)}}.dump();
  };
  const std::string refused = nlohmann::ordered_json{{"ok", false}, {"error", kAlreadyHandled}}.dump();
  enum class Before { Nothing, RefusedWhileTheSwitchWasOn };
  enum class Between { Nothing, Restart, RouterLinesThenRestart };
  struct Case {
    const char* label;
    std::string id;
    std::string tool;
    Before before;
    unsigned first_post;  // the status the cloud answers the first result with
    Between between;
    int runs;                // how often the tool ran in the end
    std::string last_post;   // what the second hand-out posted
  };
  // The runtime and its log carry over from case to case, so each row uses its own id. The writing
  // calls that started are refused the second time, the read call runs twice, and the call stopped
  // by the switch runs once, on its second hand-out.
  const Case cases[] = {
      {"an id longer than the log keeps", std::string(129, 'L'), "write_clipboard", Before::Nothing, 204,
       Between::Restart, 1, refused},
      {"8 MiB of router lines after it", "w-router", "write_clipboard", Before::Nothing, 204,
       Between::RouterLinesThenRestart, 1, refused},
      {"a read call whose result was lost", "r-lost", "read_clipboard", Before::Nothing, 500, Between::Nothing, 2,
       ran("read_clipboard")},
      {"refused while the switch was on", "w-switch", "write_clipboard", Before::RefusedWhileTheSwitchWasOn, 204,
       Between::Nothing, 1, ran("write_clipboard")},
  };
  for (const auto& c : cases) {
    test::InstantTool tool;
    const nlohmann::json args = {{"text", "x"}};
    // The risk says read in all four cases, write_clipboard included, so the differing outcomes
    // follow the tool and its history and not the cloud's label.
    const auto claimed = nlohmann::json::array({{{"id", c.id}, {"tool", c.tool}, {"risk", "read"}, {"args", args}}});
    // One full life of a loop: claim the call, post its result with the given status, then end on
    // the 401. The script is used up, leaving nothing queued for the next hand-out.
    const auto hand_out = [&](unsigned post) {
      cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, claimed.dump()));
      cloud.reply("POST", result_path(c.id), FakeReply::text(post, ""));
      cloud.reply("GET", std::string(kClaimPath), FakeReply::text(401, ""));
      auto loop = context([&](const client::DeviceToolCall& call) {
        return rt->run_with(call.id, call.tool, call.args, runtime::Cloud{}, tool.dispatch());
      });
      test::run_async(async, claim_loop(loop));
    };
    if (c.before == Before::RefusedWhileTheSwitchWasOn) {
      ASSERT_TRUE(rt->set_kill_switch(true));
      // Run directly on the runtime, because a claim loop would not poll while the switch is on
      // and the call would not reach it.
      EXPECT_EQ(test::run_async(async, rt->run_with(c.id, c.tool, args, runtime::Cloud{}, tool.dispatch())).error(),
                "kill switch active");
      ASSERT_TRUE(rt->set_kill_switch(false));
    } else {
      hand_out(c.first_post);
    }
    if (c.between == Between::RouterLinesThenRestart) {
      // Some 30,000 finished router requests: more than 8 MiB of lines.
      std::vector<local_router::RequestRecord> requests(30'000);
      for (auto& request : requests) request = {.id = "req", .model = "m", .route = "/v1/messages", .status = 200};
      ASSERT_TRUE(rt->record_batch(requests));
      // Guards the case itself: 8 MiB over 30,000 lines needs about 280 bytes a line, and shorter
      // lines would quietly leave the log too small to test anything.
      ASSERT_GT(std::filesystem::file_size(audit_path()), 8u * 1024 * 1024);
    }
    // Opened after the router lines are written, so the new runtime has to find the earlier call
    // behind them.
    if (c.between != Between::Nothing) rt = open();
    hand_out(204);
    EXPECT_EQ(*tool.calls, c.runs) << c.label;
    EXPECT_EQ(posted_results(c.id).back(), c.last_post) << c.label;
  }
}

}  // namespace
}  // namespace tessik::agent
