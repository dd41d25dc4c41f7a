// The "voice:" events as the pages receive them.
#include <gtest/gtest.h>

#include "desktop/voice/events.h"
#include "desktop/voice/level_meter.h"
#include "fake_voice.h"
#include "runtime/gate_fixture.h"

namespace tessik::desktop::test {
namespace {

namespace ev = tessik::voice::event;

TEST(VoiceEvents, EachPipelineEventHasItsExactPayload) {
  // Only the id is filled in. The expected text comes from `turn_latency_json`, so this case
  // checks that the event carries that JSON as it is, not which fields it has.
  tessik::voice::TurnLatency latency;
  latency.utterance_id = "u1";
  struct Case {
    tessik::voice::PipelineEvent event;
    std::string name;
    std::string payload;
  };
  // The payloads are compared as text, so the order of the fields counts too. A cancelled run
  // without an id must give an explicit null, not a missing field.
  const std::vector<Case> cases = {
      {ev::State{tessik::voice::VoiceState::Listening, 1234}, "voice:state", R"({"state":"listening","atMs":1234})"},
      {ev::Transcript{"hello", "u1", 900}, "voice:transcript",
       R"({"text":"hello","utteranceId":"u1","durationMs":900})"},
      {ev::Speaking{"u2", tessik::voice::SpeakingPhase::Interrupted}, "voice:speaking",
       R"({"utteranceId":"u2","phase":"interrupted"})"},
      {ev::Error{"the microphone went away"}, "voice:error", R"({"message":"the microphone went away"})"},
      {ev::RunCancelled{std::nullopt, tessik::voice::CancelReason::BargeIn}, "voice:run-cancelled",
       R"({"runId":null,"reason":"barge_in"})"},
      {ev::RunCancelled{"r7", tessik::voice::CancelReason::PushToTalk}, "voice:run-cancelled",
       R"({"runId":"r7","reason":"push_to_talk"})"},
      {ev::Latency{latency}, "voice:latency", tessik::voice::turn_latency_json(latency)},
  };
  for (const auto& c : cases) {
    auto out = voice::voice_event(c.event);
    EXPECT_EQ(out.name, c.name);
    EXPECT_EQ(out.payload.dump(), c.payload);
  }
  // The code is a second field that appears only when one is given; the error event in the table
  // above has just the message.
  EXPECT_EQ(voice::error_payload("disk is full", "disk_full").dump(),
            R"({"message":"disk is full","code":"disk_full"})");
}

TEST(VoiceEvents, TheSinkSendsToEveryWindowEvenWithoutAToolRuntime) {
  // No tool runtime is set on this application, so there are no tool calls to stop, and the event
  // must still go out.
  TestApp t;
  t.listen_everywhere({"voice:run-cancelled"});
  voice::event_sink(t.app)(ev::RunCancelled{"r1", tessik::voice::CancelReason::BargeIn});
  // The sink hands delivery to the main thread, so the pages have received nothing until its
  // pending work has run.
  t.main_thread.run_pending();
  std::vector<std::string> windows;
  for (auto& d : t.pages.delivered()) {
    windows.push_back(d.window);
    EXPECT_EQ(d.payload["runId"], "r1");
  }
  // One delivery for each of the five windows, because `listen_everywhere` made all of them
  // listen.
  EXPECT_EQ(windows.size(), 5u);
}

using VoiceRunCancelled = tessik::test::GateTest;

TEST_F(VoiceRunCancelled, TheRunsToolCallStopsAndThePagesHearTheRunId) {
  TestApp t;
  t.listen_everywhere({"voice:run-cancelled"});
  // Sets the tool runtime that the test above leaves out, so the sink has a call to stop.
  t.app.managed.tool_runtime = open();
  tessik::test::HeldTool tool;
  auto call = tessik::test::start_async(
      async, t.app.managed.tool_runtime->run_with("c1", "list_directory", {{"path", "/"}},
                                                  tessik::runtime::Ui{.run_id = "run-9"}, tool.dispatch()));
  // The call must be running before the cancellation is sent; otherwise there might be nothing to
  // stop yet. Its run id "run-9" is what ties it to the event.
  tool.wait_started();
  voice::event_sink(t.app)(ev::RunCancelled{"run-9", tessik::voice::CancelReason::PushToTalk});
  // The wait is limited, so a call that was not stopped fails the test and does not block it.
  const auto stopped = tessik::test::get_within(call);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "stopped: the user interrupted the reply");
  auto heard = t.delivered_to("main");
  // Stopping the call and telling the pages are separate effects of one event, and the page hears
  // of it once.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].payload, nlohmann::json::parse(R"({"runId":"run-9","reason":"push_to_talk"})"));
}

TEST(VoiceEvents, TheLevelGoesToTheAssistantOnlyAndFallsSilentOnce) {
  VoiceTestApp t;
  t.listen_everywhere({"voice:level"});
  auto& runtime = t.voice_runtime();
  auto pipeline = std::make_shared<FakeVoicePipeline>(t.log);
  // An open microphone and the listening state together make the first tick send a level. The
  // pipeline is set directly, so nothing is built.
  pipeline->mic_open = true;
  pipeline->now = tessik::voice::VoiceState::Listening;
  runtime.set_pipeline(pipeline);

  // The same variable goes through all four ticks, so a later tick can know that a level was sent
  // and still has to be ended with a silent one.
  bool sent = false;
  voice::level_tick(t.app, runtime, true, sent);   // a level
  voice::level_tick(t.app, runtime, false, sent);  // panel hidden: one silent level
  voice::level_tick(t.app, runtime, false, sent);  // nothing more
  pipeline->now = tessik::voice::VoiceState::Speaking;
  // The silent level has already gone out, so leaving the listening state has nothing more to end.
  voice::level_tick(t.app, runtime, true, sent);  // not listening: nothing

  t.main_thread.run_pending();
  std::vector<std::string> seen;
  for (auto& d : t.pages.delivered()) seen.push_back(d.window + " " + d.payload.dump());
  // All windows listen, but only the assistant appears. 0.25 is exact in binary, so the float
  // prints without stray digits.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(assistant {"level":0.25})", R"(assistant {"level":0.0})"}));
}

}  // namespace
}  // namespace tessik::desktop::test
