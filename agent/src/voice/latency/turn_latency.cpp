/*
 * Turns the times collected during a turn into its final record and writes that record as JSON.
 * The durations are worked out once, when the record is built, and the writer only prints them. A
 * time that was never taken stays absent all the way and comes out as null, which keeps a missing
 * step apart from one that took 0 ms.
 */
#include "voice/latency/turn_latency.h"

#include "support/json_write.h"

namespace tessik::voice {

namespace {

std::optional<std::uint64_t> between(const std::optional<std::uint64_t>& from, const std::optional<std::uint64_t>& to) {
  // From 500 to 740 gives 240 and equal times give 0, but from 740 to 500 gives nothing, as the
  // unsigned subtraction would wrap.
  if (!from || !to || *to < *from) return std::nullopt;
  return *to - *from;
}

void put(std::string& out, std::string_view key, const std::optional<std::uint64_t>& value) {
  // The comma is unconditional, so a number must not be the first key of the object.
  out += ',';
  out += support::json::quote(key);
  out += ':';
  out += value ? std::to_string(*value) : "null";
}

void put(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  // A size of 1 means only the opening brace is there, so the first key gets no comma.
  if (out.size() > 1) out += ',';
  out += support::json::quote(key);
  out += ':';
  out += value ? support::json::quote(*value) : "null";
}

}  // namespace

std::string_view outcome_text(TurnOutcome outcome) {
  switch (outcome) {
    case TurnOutcome::Spoken:
      return "spoken";
    case TurnOutcome::Interrupted:
      return "interrupted";
    case TurnOutcome::NoReply:
      return "no_reply";
    // Leaves the switch for the return below, which also covers a value outside the enum.
    case TurnOutcome::NoSpeech:
      break;
  }
  return "no_speech";
}

std::string_view cancel_reason_text(CancelReason reason) {
  return reason == CancelReason::BargeIn ? "barge_in" : "push_to_talk";
}

TurnLatency turn_latency(const Turn& turn, TurnOutcome outcome) {
  TurnLatency r;
  r.utterance_id = turn.utterance_id;
  r.run_id = turn.run_id;
  r.outcome = outcome;
  r.end_of_speech_at_ms = turn.end_of_speech_at_ms;
  r.stt_final_at_ms = turn.stt_final_at_ms;
  r.run_start_at_ms = turn.run_start_at_ms;
  r.first_token_at_ms = turn.first_token_at_ms;
  r.first_audio_at_ms = turn.first_audio_at_ms;
  r.barge_in_at_ms = turn.barge_in_at_ms;
  r.playback_stopped_at_ms = turn.playback_stopped_at_ms;
  // These count from the end of speech, not from the step before: speech ending at 1000, a
  // transcript at 1300 and audio at 2100 give 300 and 1100.
  r.stt_ms = between(turn.end_of_speech_at_ms, turn.stt_final_at_ms);
  r.first_token_ms = between(turn.end_of_speech_at_ms, turn.first_token_at_ms);
  r.first_audio_ms = between(turn.end_of_speech_at_ms, turn.first_audio_at_ms);
  r.barge_in_stop_ms = between(turn.barge_in_at_ms, turn.playback_stopped_at_ms);
  return r;
}

std::string turn_latency_json(const TurnLatency& r) {
  std::string out = "{";
  put(out, "utteranceId", r.utterance_id);
  put(out, "runId", r.run_id);
  // The outcome is never absent, so it is written here directly instead of through put.
  out += ",\"outcome\":";
  out += support::json::quote(outcome_text(r.outcome));
  put(out, "endOfSpeechAtMs", r.end_of_speech_at_ms);
  put(out, "sttFinalAtMs", r.stt_final_at_ms);
  put(out, "runStartAtMs", r.run_start_at_ms);
  put(out, "firstTokenAtMs", r.first_token_at_ms);
  put(out, "firstAudioAtMs", r.first_audio_at_ms);
  put(out, "bargeInAtMs", r.barge_in_at_ms);
  put(out, "playbackStoppedAtMs", r.playback_stopped_at_ms);
  put(out, "sttMs", r.stt_ms);
  put(out, "firstTokenMs", r.first_token_ms);
  put(out, "firstAudioMs", r.first_audio_ms);
  put(out, "bargeInStopMs", r.barge_in_stop_ms);
  out += '}';
  return out;
}

}  // namespace tessik::voice
