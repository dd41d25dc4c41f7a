// The state the voice pipeline's handle, its engine and its two workers share.
// Each lock guards one thing and is held only for one read or write; none is
// held while the sink runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "voice/engine/pipeline_event.h"
#include "voice/playback/audio_output.h"
#include "voice/settings/voice_settings.h"
#include "voice/stt/recognizer.h"

namespace tessik::voice {

// An open microphone: dropping the last reference closes it.
using MicrophoneHandle = std::shared_ptr<void>;

struct PipelineShared {
  PipelineShared(std::unique_ptr<AudioOutput> output, PipelineEventSink sink, VoiceSettings settings,
                 std::unique_ptr<Recognizer> recognizer)
      : output(std::move(output)),
        sink(std::move(sink)),
        settings(std::move(settings)),
        recognizer(std::move(recognizer)) {}

  VoiceState state_now() const {
    std::lock_guard lock(state_mutex);
    return state;
  }
  VoiceSettings settings_now() const {
    std::lock_guard lock(settings_mutex);
    return settings;
  }
  // Takes the microphone handle out of its slot (the caller drops it, outside the lock).
  MicrophoneHandle take_microphone() {
    std::lock_guard lock(microphone_mutex);
    return std::move(microphone);
  }
  // The same, only while the slot still holds the microphone of `opening`:
  // a failure reported by an earlier microphone never closes a newer one.
  MicrophoneHandle take_microphone_of(std::uint64_t opening) {
    std::lock_guard lock(microphone_mutex);
    if (opening != microphone_opening) return nullptr;
    return std::move(microphone);
  }

  const std::unique_ptr<AudioOutput> output;
  const PipelineEventSink sink;

  mutable std::mutex state_mutex;
  VoiceState state = VoiceState::Idle;

  mutable std::mutex settings_mutex;
  VoiceSettings settings;

  std::mutex recognizer_mutex;
  std::unique_ptr<Recognizer> recognizer;

  std::mutex microphone_mutex;
  MicrophoneHandle microphone;
  std::uint64_t microphone_opening = 0;  // which opening `microphone` is; they are numbered from 1

  std::atomic<float> input_level{0.0f};
};

}  // namespace tessik::voice
