// The conversation logic of the voice pipeline, on the thread "voice-engine":
// listens through the endpointer, sends finished utterances to recognition,
// follows the assistant's run, queues replies for synthesis, stops a reply
// the user talks over, and reports everything as pipeline events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "voice/engine/engine_message.h"
#include "voice/engine/pipeline_shared.h"
#include "voice/engine/speech_jobs.h"
#include "voice/latency/turn_latency.h"
#include "voice/threads/channel.h"
#include "voice/vad/endpointer.h"

namespace tessik::voice {

// Utterances shorter than this (0.3 s at 16 kHz) are not transcribed; as
// many samples are ignored after a reply ends.
inline constexpr std::size_t kMinUtteranceSamples = 4800;
// The most push-to-talk audio kept (28 s at 16 kHz).
inline constexpr std::size_t kMaxPushToTalkSamples = 448000;
// Speech heard over a reply for this long interrupts it.
inline constexpr std::uint32_t kBargeInSpeechMs = 128;

class VoiceEngine {
 public:
  VoiceEngine(std::shared_ptr<PipelineShared> shared, Endpointer endpointer, Sender<SttJob> stt_jobs,
              Sender<TtsJob> tts_jobs);

  // The thread body: until Shutdown or every sender is gone. While a
  // microphone is open the ring is drained every 5 ms.
  void run(Receiver<Msg> messages);

  // One message; false for Shutdown.
  bool handle(Msg message);
  // One block of 16 kHz microphone samples.
  void on_audio(std::span<const float> samples);
  // One finished utterance.
  void submit(std::vector<float> samples);
  // Closes the open turn and reports its record; nothing when none is open.
  void finish_turn(TurnOutcome outcome);

  std::uint64_t created_ms() const { return created_ms_; }

 private:
  void on(msg::Start& m);
  void on(msg::Stop&);
  void on(msg::PushToTalk& m);
  void on(msg::Speak& m);
  void on(msg::StopSpeaking&);
  void on(msg::ResumeListening& m);
  void on(msg::BeginRun& m);
  void on(msg::FirstToken& m);
  void on(msg::UpdateSettings& m);
  void on(msg::SttDone& m);
  void on(msg::Player& m);
  void on(msg::MicError& m);

  void interrupt(CancelReason reason);
  void set_state(VoiceState state);
  VoiceState resting_state() const;
  void emit(PipelineEvent event) const;
  void give_end_marker(std::uint64_t generation, const std::string& utterance_id);
  bool turn_matches(const std::string& utterance_id) const;

  std::shared_ptr<PipelineShared> shared_;
  Endpointer endpointer_;
  Sender<SttJob> stt_jobs_;
  Sender<TtsJob> tts_jobs_;
  std::optional<Turn> turn_;
  std::uint64_t created_ms_ = 0;
  std::vector<float> drain_buffer_;
  std::vector<float> ptt_buffer_;
  std::optional<std::string> run_id_;
  std::optional<SampleConsumer> ring_;
  // The opening whose microphone failed: its start, if still to come, is void.
  std::optional<std::uint64_t> failed_microphone_;
  std::uint64_t discard_samples_ = 0;
  std::uint64_t utterance_count_ = 0;
  bool listening_ = false;
  bool ptt_held_ = false;
  bool barge_in_pending_ = false;
  bool reply_interrupted_ = false;
};

}  // namespace tessik::voice
