// One conversational turn timed on the voice clock, from the end of the
// user's speech to the first audio of the reply or its interruption, and the
// record sent when the turn ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessik::voice {

enum class TurnOutcome { Spoken, Interrupted, NoReply, NoSpeech };
enum class CancelReason { BargeIn, PushToTalk };

std::string_view outcome_text(TurnOutcome outcome);        // "spoken", "interrupted", "no_reply", "no_speech"
std::string_view cancel_reason_text(CancelReason reason);  // "barge_in", "push_to_talk"

// The engine's open turn; every time is a voice-clock value.
struct Turn {
  std::optional<std::uint64_t> end_of_speech_at_ms;
  std::optional<std::uint64_t> stt_final_at_ms;
  std::optional<std::uint64_t> run_start_at_ms;
  std::optional<std::uint64_t> first_token_at_ms;
  std::optional<std::uint64_t> first_audio_at_ms;
  std::optional<std::uint64_t> barge_in_at_ms;
  std::optional<std::uint64_t> playback_stopped_at_ms;
  std::optional<std::string> utterance_id;
  std::optional<std::string> run_id;
};

struct TurnLatency {
  std::optional<std::string> utterance_id;
  std::optional<std::string> run_id;
  TurnOutcome outcome = TurnOutcome::NoReply;
  std::optional<std::uint64_t> end_of_speech_at_ms;
  std::optional<std::uint64_t> stt_final_at_ms;
  std::optional<std::uint64_t> run_start_at_ms;
  std::optional<std::uint64_t> first_token_at_ms;
  std::optional<std::uint64_t> first_audio_at_ms;
  std::optional<std::uint64_t> barge_in_at_ms;
  std::optional<std::uint64_t> playback_stopped_at_ms;
  std::optional<std::uint64_t> stt_ms;
  std::optional<std::uint64_t> first_token_ms;
  std::optional<std::uint64_t> first_audio_ms;
  std::optional<std::uint64_t> barge_in_stop_ms;

  bool operator==(const TurnLatency&) const = default;
};

// The record of a finished turn: its times and ids, and the four durations,
// each present only when both its times are and the later is not smaller.
TurnLatency turn_latency(const Turn& turn, TurnOutcome outcome);

// Compact JSON, all fourteen keys in their fixed order, absent values null.
std::string turn_latency_json(const TurnLatency& record);

}  // namespace tessik::voice
