/*
 * Builds turns by hand from chosen timestamps, derives their latency records with turn_latency()
 * and compares single durations as well as the complete JSON text. A duration exists only where
 * both of its times are set and in order; otherwise it is null, while the raw times are still
 * written out. The last test covers the voice clock: nanoseconds become whole milliseconds, and a
 * later reading is not smaller than an earlier one.
 */
#include "voice/latency/turn_latency.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "voice/latency/voice_clock.h"

namespace tessik::voice {
namespace turn_latency_test {

TEST(TurnLatency, DurationsNeedBothTimesInOrder) {
  Turn turn;
  turn.utterance_id = "u1";
  turn.end_of_speech_at_ms = 1000;
  turn.stt_final_at_ms = 1300;
  turn.run_start_at_ms = 1310;
  turn.first_token_at_ms = 1800;
  turn.first_audio_at_ms = 900;  // earlier than the end of speech: no duration
  // The quote inside the run id checks that the JSON text escapes it.
  turn.run_id = "r\"1";
  const auto record = turn_latency(turn, TurnOutcome::Spoken);
  EXPECT_EQ(record.stt_ms, 300u);
  EXPECT_EQ(record.first_token_ms, 800u);
  EXPECT_EQ(record.first_audio_ms, std::nullopt);
  EXPECT_EQ(record.barge_in_stop_ms, std::nullopt);
  EXPECT_EQ(turn_latency_json(record),
            R"({"utteranceId":"u1","runId":"r\"1","outcome":"spoken","endOfSpeechAtMs":1000,"sttFinalAtMs":1300,)"
            R"("runStartAtMs":1310,"firstTokenAtMs":1800,"firstAudioAtMs":900,"bargeInAtMs":null,)"
            R"("playbackStoppedAtMs":null,"sttMs":300,"firstTokenMs":800,"firstAudioMs":null,"bargeInStopMs":null})");
}

TEST(TurnLatency, EdgeTurns) {
  // A turn opened by a run alone has no end of speech, so no durations from it.
  Turn run_only;
  run_only.run_id = "r";
  run_only.run_start_at_ms = 5;
  run_only.first_token_at_ms = 9;
  run_only.first_audio_at_ms = 12;
  const auto a = turn_latency(run_only, TurnOutcome::Spoken);
  EXPECT_FALSE(a.stt_ms || a.first_token_ms || a.first_audio_ms);

  // A barge-in with no turn open: only its two times and their difference.
  Turn barge;
  barge.barge_in_at_ms = 100;
  barge.playback_stopped_at_ms = 104;
  EXPECT_EQ(turn_latency_json(turn_latency(barge, TurnOutcome::Interrupted)),
            R"({"utteranceId":null,"runId":null,"outcome":"interrupted","endOfSpeechAtMs":null,)"
            R"("sttFinalAtMs":null,"runStartAtMs":null,"firstTokenAtMs":null,"firstAudioAtMs":null,)"
            R"("bargeInAtMs":100,"playbackStoppedAtMs":104,"sttMs":null,"firstTokenMs":null,"firstAudioMs":null,)"
            R"("bargeInStopMs":4})");

  EXPECT_EQ(outcome_text(TurnOutcome::NoReply), "no_reply");
  EXPECT_EQ(outcome_text(TurnOutcome::NoSpeech), "no_speech");
  EXPECT_EQ(cancel_reason_text(CancelReason::PushToTalk), "push_to_talk");
}

TEST(VoiceClock, WholeMillisecondsThatNeverGoBack) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(clock_value(nanoseconds(0)), 0u);
  // Fractions are cut off, not rounded: 1999999 ns is just short of 2 ms and gives 1.
  EXPECT_EQ(clock_value(nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(clock_value(nanoseconds(3'004'000'000)), 3004u);
  // The largest count, 9223372036854775807 ns, divided by 1000000 and cut off gives this value, so
  // the extreme input must not overflow on the way.
  EXPECT_EQ(clock_value(nanoseconds::max()), 9223372036854u);
  const auto first = clock_ms();
  // Two readings can fall in the same millisecond, so equal values must pass.
  EXPECT_GE(clock_ms(), first);
}

}  // namespace turn_latency_test
}  // namespace tessik::voice
