// Push-to-talk from the shortcut through the worker thread, and the one
// pipeline that concurrent first users share.
#include "desktop/voice/push_to_talk.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "fake_voice.h"

namespace tessik::desktop::test {
namespace {

struct PushToTalk : ::testing::Test {
  VoiceTestApp t;

  // Waits until the worker made `count` calls.
  std::vector<std::string> calls(std::size_t count) { return t.log->wait_for(count); }
};

TEST_F(PushToTalk, PressAndReleaseWithVoiceOffListenOnlyWhileHeld) {
  // The first release has no press before it, and the second press and last release repeat a state
  // already reached. Only the change to held and the change back do anything, which leaves five
  // calls.
  for (bool pressed : {false, true, true, false, false}) voice::global_push_to_talk(t.app, pressed);
  EXPECT_EQ(calls(5), (std::vector<std::string>{"new", "start", "push_to_talk true", "push_to_talk false", "stop"}));
  // The shortcut started the pipeline itself, but that does not count as turning voice on.
  EXPECT_FALSE(t.voice_runtime().started);
}

TEST_F(PushToTalk, WithVoiceOnOnlyTheTalkingIsForwarded) {
  auto& runtime = t.voice_runtime();
  // Turns voice on by hand: the pipeline is built and started here, so "new" and "start" come from
  // the test and the shortcut adds neither a start nor a stop.
  auto pipeline = *voice::ensure_pipeline(t.app, runtime);
  ASSERT_TRUE(pipeline->start());
  runtime.started = true;
  voice::global_push_to_talk(t.app, true);
  voice::global_push_to_talk(t.app, false);
  EXPECT_EQ(calls(4), (std::vector<std::string>{"new", "start", "push_to_talk true", "push_to_talk false"}));
}

TEST_F(PushToTalk, VoiceTurnedOnDuringAPressKeepsListeningAfterTheRelease) {
  voice::global_push_to_talk(t.app, true);
  // The third call shows that the worker handled the press while voice was off. Setting the flag
  // earlier could make it skip its own "start".
  ASSERT_EQ(calls(3).size(), 3u);
  t.voice_runtime().started = true;
  voice::global_push_to_talk(t.app, false);
  voice::global_push_to_talk(t.app, true);
  // The release found voice on and logged no "stop", and the second press needed no new "start".
  EXPECT_EQ(calls(5),
            (std::vector<std::string>{"new", "start", "push_to_talk true", "push_to_talk false", "push_to_talk true"}));
}

TEST_F(PushToTalk, FailuresBecomeErrorEventsAndTheWorkerGoesOn) {
  t.listen_everywhere({"voice:error"});
  t.make_error = "the models are missing";
  voice::global_push_to_talk(t.app, true);
  voice::global_push_to_talk(t.app, false);  // no pipeline: nothing
  ASSERT_EQ(calls(1), (std::vector<std::string>{"new"}));

  // The refused build has already copied its error when "new" appears, so the reset affects only
  // the next build.
  t.make_error.reset();
  t.log->failures["start"] = "no microphone";
  voice::global_push_to_talk(t.app, true);
  voice::global_push_to_talk(t.app, false);  // the microphone never opened
  // The fourth entry is the release, which comes after the failed start was looked up. Clearing
  // `failures` before that could let the start succeed.
  ASSERT_EQ(calls(4).size(), 4u);
  t.log->failures.clear();
  voice::global_push_to_talk(t.app, true);
  // The pipeline from the second press is kept although its start failed, so the third press logs
  // "start" without another "new".
  EXPECT_EQ(calls(6),
            (std::vector<std::string>{"new", "new", "start", "push_to_talk false", "start", "push_to_talk true"}));
  // Each error event was sent before the worker moved on to the next value.
  std::vector<std::string> errors;
  for (auto& d : t.delivered_to("main")) errors.push_back(d.payload.dump());
  // One error each from the refused build, the failed start and the release with a closed
  // microphone. The release without a pipeline sent none.
  EXPECT_EQ(errors,
            (std::vector<std::string>{R"({"message":"the models are missing"})", R"({"message":"no microphone"})",
                                      R"({"message":"voice is not started"})"}));
}

TEST(VoiceRuntime, ConcurrentFirstUsersShareOnePipeline) {
  VoiceTestApp t;
  constexpr int kUsers = 8;
  // Counts the eight users and the test thread, so all of them are let go together.
  std::latch ready(kUsers + 1);
  std::latch building(1);
  // Keeps a build unfinished until the test counts the latch down, which gives the other users
  // time to ask for the same pipeline. Once the latch is at zero the wait returns at once.
  t.before_build = [&building] { building.wait(); };
  auto& runtime = t.voice_runtime();
  std::vector<std::shared_ptr<voice::VoicePipeline>> got(kUsers);
  std::vector<std::thread> users;
  for (int i = 0; i < kUsers; ++i)
    users.emplace_back([&, i] {
      ready.arrive_and_wait();
      // Each thread writes its own slot of a vector that already has its full size, so no lock is
      // needed; the joins come before the reads.
      got[i] = *voice::ensure_pipeline(t.app, runtime);
    });
  ready.arrive_and_wait();
  building.count_down();
  for (auto& user : users) user.join();
  EXPECT_EQ(t.made, 1);
  for (const auto& pipeline : got) EXPECT_EQ(pipeline, got.front());
}

TEST(VoiceRuntime, DictationPausesOnlyAListeningVoiceAndTranscribesOnItsRecognizer) {
  VoiceTestApp t;
  auto& runtime = t.voice_runtime();
  // Without a pipeline there is nothing to pause: the answer is false, the resume succeeds, and
  // neither builds one.
  EXPECT_EQ(voice::pause_listening(t.app).value(), false);
  EXPECT_TRUE(voice::resume_listening(t.app));
  // No model is downloaded here: a dictation's press is told which one.
  EXPECT_EQ(voice::speech_unavailable(t.app), "model silero-vad is not downloaded");
  // Builds the pipeline without starting it. The fake answers " hello there ", and the blanks are
  // gone from the result.
  auto text = voice::transcribe_for_dictation(t.app, std::vector<float>(160, 0.1f), false);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hello there");
  // The recognizer is built (here by a fake that needs no files).
  EXPECT_EQ(voice::speech_unavailable(t.app), std::nullopt);
  EXPECT_FALSE(runtime.started);
  EXPECT_EQ(voice::pause_listening(t.app).value(), false);  // voice is off: the pipeline is left alone

  runtime.started = true;
  EXPECT_EQ(voice::pause_listening(t.app).value(), true);
  EXPECT_TRUE(voice::resume_listening(t.app));
  // The single "stop" and "start" belong to the pause and resume made with voice on; the earlier
  // ones left no entry.
  EXPECT_EQ(t.log->snapshot(), (std::vector<std::string>{"new", "transcribe_samples 160", "stop", "start"}));
}

}  // namespace
}  // namespace tessik::desktop::test
