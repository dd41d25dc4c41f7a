// One hold-to-talk dictation recording: the microphone's audio collected into
// a buffer capped at 360 s, the loudness of its newest 100 ms for the level
// meter, and the first microphone error, looked at only when no audio came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "dictation/recording/microphone.h"
#include "support/result.h"
#include "support/time.h"

namespace tessik::dictation {

// 360 s at 16 kHz.
inline constexpr std::size_t kRecordingCapSamples = 5'760'000;
// The newest 100 ms, over which the level is measured.
inline constexpr std::size_t kLevelSamples = 1600;

struct FinishedRecording {
  std::vector<float> samples;  // possibly none
  std::uint64_t duration_ms = 0;
  bool truncated = false;
};

// What the capture's callbacks fill; one lock guards it all.
class RecordingBuffer {
 public:
  // Keeps what fits under the cap; a run that does not fit whole marks the
  // recording as truncated.
  void append(std::span<const float> run);
  // Only the first error is kept.
  void note_error(voice::MicError error);
  float level() const;

  struct Contents {
    std::vector<float> samples;
    std::optional<voice::MicError> error;
    bool truncated = false;
  };
  // Moves everything out, leaving the buffer as new.
  Contents take();

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::optional<voice::MicError> error_;
  bool truncated_ = false;
};

class Recording {
 public:
  // Checks the permission, then opens the default input; the error is the
  // microphone error's sentence. `clock` is monotonic and outlives the
  // recording.
  static Result<std::unique_ptr<Recording>> start(Microphone& microphone, const support::Clock& clock);

  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // Stops the capture and drops the samples when not finished.
  ~Recording();

  float level() const { return buffer_->level(); }
  std::uint64_t elapsed_ms() const;
  // Stops the capture, then hands back what it collected; fails with the
  // first microphone error only when no audio arrived at all.
  Result<FinishedRecording> finish();

 private:
  Recording(std::unique_ptr<RunningCapture> capture, std::shared_ptr<RecordingBuffer> buffer,
            const support::Clock& clock);

  std::unique_ptr<RunningCapture> capture_;
  std::shared_ptr<RecordingBuffer> buffer_;
  const support::Clock& clock_;
  std::uint64_t started_ms_;
};

}  // namespace tessik::dictation
