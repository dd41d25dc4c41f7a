/*
 * Drives the voice engine with hand-written messages and audio frames, with no sound device or
 * speech model, and checks the states it enters and the events it emits. Most of the checks are
 * rows of one table. A row's steps run against a fresh harness, then its last state and its whole
 * event list are compared, so an extra, missing or reordered event fails the row. Steps may also
 * look at the job queues for the recognizer and the synthesizer on the way. A separate test
 * follows one complete spoken turn and examines its latency record.
 */
#include "voice/engine/voice_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"

namespace tessik::voice {
namespace {

using test::EngineHarness;
using Steps = std::function<void(EngineHarness&)>;

VoiceSettings with_mode(VoiceMode mode) {
  VoiceSettings s;
  s.mode = mode;
  return s;
}

// One row of the table. The last two fields have defaults and stand at the end, so a row names
// them only when it needs a different output device or one without echo cancelling.
struct EngineCase {
  const char* name;
  VoiceSettings settings;
  Steps steps;
  VoiceState final_state;
  std::vector<std::string> events;
  bool cancels_echo = true;
  std::string device = "Speakers";
};

// Starts listening, speaks a reply for run "r1" and lets its audio start.
void speaking_reply(EngineHarness& h) {
  // These steps account for the four events that open the list of every case using this helper:
  // BeginRun gives "state thinking", Speak gives "state speaking" before any sound, and the start
  // of the audio gives "speaking u1 started".
  h.handle(msg::Start{});
  h.handle(msg::BeginRun{"r1"});
  h.handle(msg::Speak{"Hello there, this is the reply.", "u1", {}, {}, false});
  h.reply_starts();
}

const std::vector<EngineCase> kEngineCases = {
    {"StartAndStop",
     {},
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.handle(msg::Stop{});
     },
     VoiceState::Idle,
     {"state listening", "state idle"}},
    {"PushToTalkShorterThanTheMinimumIsDropped",
     with_mode(VoiceMode::PushToTalk),
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.handle(msg::PushToTalk{true});
       // One sample under the minimum of 4800, which is 300 ms at 16 samples a millisecond. The
       // recording is dropped before it reaches the recognizer, so no "state transcribing"
       // appears.
       h.samples(4799);
       h.handle(msg::PushToTalk{false});
       EXPECT_FALSE(h.stt_jobs->try_recv());
     },
     VoiceState::Idle,
     {"state listening", "state idle"}},
    {"PushToTalkOfTheMinimumIsTheFirstUtterance",
     with_mode(VoiceMode::PushToTalk),
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.handle(msg::PushToTalk{true});
       h.samples(4800);
       h.handle(msg::PushToTalk{false});
       auto job = h.next_stt_job();
       // Utterance ids are the harness's prefix followed by a count that starts at 1.
       EXPECT_EQ(job.utterance_id, h.utt_prefix + "1");
       EXPECT_EQ(job.samples.size(), 4800u);
     },
     VoiceState::Transcribing,
     {"state listening", "state transcribing"}},
    {"PushToTalkKeepsAtMostTwentyEightSeconds",
     with_mode(VoiceMode::PushToTalk),
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.handle(msg::PushToTalk{true});
       h.samples(400000);
       // The first block fits and this one crosses the limit: 28 seconds at 16 samples a
       // millisecond is 448000, and the two blocks make 500000. The job still goes out, cut to the
       // limit.
       h.samples(100000);
       h.handle(msg::PushToTalk{false});
       EXPECT_EQ(h.next_stt_job().samples.size(), kMaxPushToTalkSamples);
     },
     VoiceState::Transcribing,
     {"state listening", "state transcribing"}},
    {"HandsFreeUtteranceToTranscriptToRun",
     {},
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.speech(10);
       h.silence(25);
       h.transcript("hello");
       h.handle(msg::BeginRun{"r1"});
       // Neither BeginRun nor FirstToken adds an event here, because the transcript has already
       // moved the state to thinking. Resuming run r1 then closes the turn as no_reply, since
       // nothing was spoken.
       h.handle(msg::FirstToken{"r1"});
       h.handle(msg::ResumeListening{"other"});  // not the current run: nothing
       h.handle(msg::ResumeListening{"r1"});
     },
     VoiceState::Listening,
     {"state listening", "state transcribing", "transcript hello utt-1", "state thinking", "latency no_reply utt-1 r1",
      "state listening"}},
    {"EmptyTranscriptAndRecognizerErrorEndTheTurnWithoutSpeech",
     {},
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.speech(10);
       h.silence(25);
       // An empty transcript gives no transcript event and never reaches thinking. The turn closes
       // as no_speech and listening goes on.
       h.transcript("");
       h.speech(10);
       h.silence(25);
       auto job = h.next_stt_job();
       // The answer must carry the id of the job just taken. A failed recognition costs only this
       // turn: the error is reported, but the state returns to listening and not to error.
       h.handle(msg::SttDone{job.utterance_id, Error{"recognition failed"}});
     },
     VoiceState::Listening,
     {"state listening", "state transcribing", "latency no_speech utt-1 -", "state listening", "state transcribing",
      "latency no_speech utt-2 -", "error recognition failed", "state listening"}},
    {"ReplyPlayedToTheEndIsSpokenAndTheNextSamplesIgnored",
     {},
     [](EngineHarness& h) {
       speaking_reply(h);
       h.reply_heard();
       h.speech(9);  // 4608 samples: inside the 4800 thrown away after a reply
       // Nine frames of 512 samples leave 192 of the 4800 still to throw away, and this silence
       // supplies them. No speech frame is left to open an utterance.
       h.silence(25);
       EXPECT_FALSE(h.stt_jobs->try_recv());
     },
     VoiceState::Listening,
     {"state listening", "state thinking", "state speaking", "speaking u1 started", "speaking u1 finished",
      "latency spoken - r1", "state listening"}},
    {"BargeInOnTheFourthSpeechFrame",
     {},
     [](EngineHarness& h) {
       speaking_reply(h);
       h.speech(3);
       EXPECT_EQ(h.shared->state_now(), VoiceState::Speaking);  // 96 ms is not enough
       // The fourth frame makes 128 ms. The run is cancelled, the turn closed and the state set
       // back to listening at once; "speaking u1 interrupted" comes later, with the pump.
       h.speech(1);
       h.pump(1);      // the reply reported cut off
       h.speech(6);    // the speech that interrupted goes on
       h.silence(25);  // and becomes the next utterance
       EXPECT_EQ(h.next_stt_job().utterance_id, h.utt_prefix + "1");
     },
     VoiceState::Transcribing,
     {"state listening", "state thinking", "state speaking", "speaking u1 started", "cancelled r1 barge_in",
      "latency interrupted - r1", "state listening", "speaking u1 interrupted", "state transcribing"}},
    {"ASecondInterruptionCarriesNoRun",
     {},
     [](EngineHarness& h) {
       speaking_reply(h);
       h.speech(4);
       h.pump(1);
       // The barge-in has used up run r1 and no BeginRun follows, so the cancellation and the
       // latency record of this reply show "-" for the run. A reply that does not append is still
       // accepted after an interruption.
       h.handle(msg::Speak{"Another reply to say.", "u2", {}, {}, false});
       h.reply_starts();
       h.handle(msg::PushToTalk{true});
       h.pump(1);
     },
     VoiceState::Listening,
     {"state listening", "state thinking", "state speaking", "speaking u1 started", "cancelled r1 barge_in",
      "latency interrupted - r1", "state listening", "speaking u1 interrupted", "state speaking", "speaking u2 started",
      "cancelled - push_to_talk", "latency interrupted - -", "state listening", "speaking u2 interrupted"}},
    {"PushToTalkInterruptsEvenWithoutBargeIn",
     [] {
       auto s = VoiceSettings{};
       s.barge_in = false;
       return s;
     }(),
     [](EngineHarness& h) {
       speaking_reply(h);
       // Twice the four frames that would normally interrupt, to show that the setting holds them
       // back. The talk key below is a deliberate act and ignores the setting.
       h.speech(8);
       EXPECT_EQ(h.shared->state_now(), VoiceState::Speaking);
       h.handle(msg::PushToTalk{true});
       h.pump(1);
     },
     VoiceState::Listening,
     {"state listening", "state thinking", "state speaking", "speaking u1 started", "cancelled r1 push_to_talk",
      "latency interrupted - r1", "state listening", "speaking u1 interrupted"}},
    {"BuiltInSpeakersWithoutEchoCancellingNeverBargeIn",
     {},
     [](EngineHarness& h) {
       speaking_reply(h);
       // Ten frames would be ample for a barge-in. With this device and no echo cancelling they
       // neither interrupt the reply nor become an utterance afterwards.
       h.speech(10);
       h.silence(25);  // the reply's own echo: dropped
       EXPECT_FALSE(h.stt_jobs->try_recv());
     },
     VoiceState::Speaking,
     {"state listening", "state thinking", "state speaking", "speaking u1 started"},
     false,
     "Built-in Audio Analog Stereo (Speakers)"},
    {"AppendAfterAnInterruptionOnlyReportsItInterrupted",
     {},
     [](EngineHarness& h) {
       speaking_reply(h);
       h.speech(4);
       h.pump(1);
       // The final true marks text that continues the current reply. That reply was cut off, so
       // the text is reported interrupted without a synthesizer job.
       h.handle(msg::Speak{"More of the reply.", "u1b", {}, {}, true});
       EXPECT_FALSE(h.tts_jobs->try_recv());
       h.handle(msg::BeginRun{"r2"});  // a new run makes appending work again
       // With nothing left to continue, appending starts a reply of its own. Its audio is never
       // started here, so the list ends at "state speaking" with no "speaking u3 started".
       h.handle(msg::Speak{"The next reply text.", "u3", {}, {}, true});
       EXPECT_EQ(h.next_tts_job().utterance_id, "u3");
     },
     VoiceState::Speaking,
     {"state listening", "state thinking", "state speaking", "speaking u1 started", "cancelled r1 barge_in",
      "latency interrupted - r1", "state listening", "speaking u1 interrupted", "speaking u1b interrupted",
      "state thinking", "state speaking"}},
    {"ANewReplyCutsTheOldOneOff",
     {},
     [](EngineHarness& h) {
       speaking_reply(h);
       // Read before the second Speak, which must move to another generation so that the two
       // replies' audio can be told apart. The replacement stays within the same turn: no
       // cancellation, latency record or change of state.
       const auto old_generation = h.shared->output->current_generation();
       h.handle(msg::Speak{"The second reply text.", "u2", {}, {}, false});
       h.pump(1);
       EXPECT_NE(h.next_tts_job().generation, old_generation);
     },
     VoiceState::Speaking,
     {"state listening", "state thinking", "state speaking", "speaking u1 started", "speaking u1 interrupted"}},
    {"NothingSpeakableFinishesAtOnce",
     {},
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       // Only markup characters, so nothing remains to be said. The caller still gets its
       // "finished", but without a "started", a speaking state or a synthesizer job.
       h.handle(msg::Speak{"** _ # `", "u1", {}, {}, false});
       h.pump(1);
       EXPECT_FALSE(h.tts_jobs->try_recv());
     },
     VoiceState::Listening,
     {"state listening", "speaking u1 finished"}},
    {"StopSpeakingAfterAudioEndsTheTurnInterrupted",
     {},
     [](EngineHarness& h) {
       speaking_reply(h);
       // Unlike a barge-in or the talk key, this silences the reply without a "cancelled" event
       // for the run, though the turn still counts as interrupted.
       h.handle(msg::StopSpeaking{});
       h.pump(1);
     },
     VoiceState::Listening,
     {"state listening", "state thinking", "state speaking", "speaking u1 started", "latency interrupted - r1",
      "state listening", "speaking u1 interrupted"}},
    {"StopWhileTranscribingKeepsIt",
     {},
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.speech(10);
       h.silence(25);
       // Stop does not abandon speech already handed to the recognizer. The state stays
       // transcribing, and the transcript then leads on to thinking as usual.
       h.handle(msg::Stop{});
       EXPECT_EQ(h.shared->state_now(), VoiceState::Transcribing);
       h.transcript("later");
     },
     VoiceState::Thinking,
     {"state listening", "state transcribing", "transcript later utt-1", "state thinking"}},
    {"ANewUtteranceReplacesATurnWaitingForItsRun",
     {},
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.speech(10);
       h.silence(25);
       h.transcript("one");
       // No BeginRun has come for "one", so this utterance closes the waiting turn as no_reply
       // with "-" for the run, and the state passes straight from thinking to transcribing.
       h.speech(10);
       h.silence(25);
     },
     VoiceState::Transcribing,
     {"state listening", "state transcribing", "transcript one utt-1", "state thinking", "latency no_reply utt-1 -",
      "state transcribing"}},
    {"MicrophoneFailureEndsListening",
     {},
     [](EngineHarness& h) {
       // Any shared object can stand for the microphone, because the test only looks at whether it
       // is still held after the failure.
       h.shared->microphone = std::make_shared<int>(1);
       h.handle(msg::Start{});
       h.handle(msg::MicError{MicError::no_device()});
       EXPECT_EQ(h.shared->microphone, nullptr);
       h.speech(10);
       h.silence(25);
       EXPECT_FALSE(h.stt_jobs->try_recv());
     },
     VoiceState::Error,
     {"state listening", "error No microphone is available.", "state error"}},
    {"AFailureOfAnEarlierMicrophoneIsIgnored",
     {},
     [](EngineHarness& h) {
       h.open_microphone(2);
       // The number after the error says which microphone failed. Number 2 is open, so a report
       // about number 1 gives no event and closes nothing, while the matching report below does
       // both.
       h.handle(msg::MicError{MicError::other("the first microphone went away"), 1});
       EXPECT_NE(h.shared->microphone, nullptr);
       h.handle(msg::MicError{MicError::other("the second one too"), 2});
       EXPECT_EQ(h.shared->microphone, nullptr);
     },
     VoiceState::Error,
     {"state listening", "error the second one too", "state error"}},
    {"AFailureReportedBeforeAStopAndStartLeavesTheNewMicrophoneOpen",
     {},
     [](EngineHarness& h) {
       h.open_microphone(1);
       // The first microphone fails; its report waits behind the person's stop and start.
       h.shared->take_microphone().reset();
       h.put_microphone(2);
       // Number 2 is already in place when this report about number 1 is handled, although its
       // Start is still to come. Closing whatever microphone is held would leave that Start
       // without one.
       h.handle(msg::MicError{MicError::other("the first microphone went away"), 1});
       h.handle(msg::Stop{});
       h.handle(msg::Start{sample_ring(1024).second, 2});
       EXPECT_NE(h.shared->microphone, nullptr);
     },
     VoiceState::Listening,
     {"state listening", "state idle", "state listening"}},
    {"AFailureThatOvertakesItsOwnStartKeepsTheMicrophoneClosed",
     {},
     [](EngineHarness& h) {
       h.put_microphone(1);
       h.handle(msg::MicError{MicError::no_device(), 1});
       // This Start carries the number that has already failed, so it must not bring back
       // listening: no "state listening" follows the error.
       h.handle(msg::Start{sample_ring(1024).second, 1});
       EXPECT_EQ(h.shared->microphone, nullptr);
     },
     VoiceState::Error,
     {"error No microphone is available.", "state error"}},
    {"ChangingTheModeRestsAtOnce",
     {},
     [](EngineHarness& h) {
       h.handle(msg::Start{});
       h.handle(msg::UpdateSettings{with_mode(VoiceMode::PushToTalk)});
       // Sending the same settings again changes nothing, so "state idle" is expected only once.
       h.handle(msg::UpdateSettings{with_mode(VoiceMode::PushToTalk)});
     },
     VoiceState::Idle,
     {"state listening", "state idle"}},
    {"ARecognizerThatHasStoppedIsAnError",
     {},
     [](EngineHarness& h) {
       // Dropping the receiving end of the queue stands for a recognizer that has gone. The engine
       // finds out only when it hands over an utterance, so "state transcribing" precedes the
       // error. Here the error state is final, unlike after a single failed recognition.
       h.stt_jobs.reset();
       h.handle(msg::Start{});
       h.speech(10);
       h.silence(25);
     },
     VoiceState::Error,
     {"state listening", "state transcribing", "error speech recognizer has stopped", "state error"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EngineCase. Failures then print the case's name instead of its raw bytes.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class EngineTable : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineTable, MessagesGiveStatesAndEvents) {
  const auto& c = GetParam();
  EngineHarness h(c.settings, c.cancels_echo, c.device);
  c.steps(h);
  EXPECT_EQ(h.shared->state_now(), c.final_state);
  EXPECT_EQ(h.described(), c.events);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(VoiceEngine, EngineTable, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceEngineLatency, EveryTurnGivesOneRecordWithItsTimes) {
  EngineHarness h;
  h.handle(msg::Start{});
  h.speech(10);
  h.silence(25);
  h.transcript("hello");
  h.handle(msg::BeginRun{"r1"});
  h.handle(msg::FirstToken{"r1"});
  h.handle(msg::Speak{"Here is the whole reply.", "u1", {}, {}, false});
  h.reply_starts();
  h.reply_heard();
  std::vector<TurnLatency> records;
  for (const auto& e : h.events)
    if (auto* l = std::get_if<event::Latency>(&e)) records.push_back(l->record);
  // Stops here on any other count, since the code below reads the first record.
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.outcome, TurnOutcome::Spoken);
  EXPECT_EQ(r.utterance_id, h.utt_prefix + "1");
  EXPECT_EQ(r.run_id, "r1");
  // Checks that the times were recorded, not how large they are. The barge-in time must stay empty
  // because the reply was heard to its end.
  EXPECT_TRUE(r.end_of_speech_at_ms && r.stt_final_at_ms && r.run_start_at_ms && r.first_token_at_ms &&
              r.first_audio_at_ms);
  EXPECT_TRUE(r.stt_ms && r.first_token_ms && r.first_audio_ms);
  EXPECT_FALSE(r.barge_in_at_ms);
}

}  // namespace
}  // namespace tessik::voice
