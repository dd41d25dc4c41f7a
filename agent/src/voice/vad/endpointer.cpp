/*
 * Splits incoming audio into fixed frames and runs a two-state machine over them. While idle,
 * frames collect in the pre-roll until enough speech has been heard; while in speech, they go to
 * the open utterance until silence or length closes it. push may be given any number of samples,
 * since a partial frame waits in pending_ for the next call. The speech and silence counters
 * advance by whole frames and drive both changes of state.
 */
#include "voice/vad/endpointer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessik::voice {

namespace {
// Follows from the frame size: 512 samples at 16 per millisecond.
constexpr std::uint32_t kFrameMs = 32;
constexpr std::uint64_t kSamplesPerMs = 16;
constexpr std::uint32_t kTrailingKeepMs = 160;
constexpr std::uint32_t kMaxOnsetFrames = 4;
}  // namespace

Endpointer::Endpointer(std::unique_ptr<SpeechClassifier> classifier, EndpointerConfig config)
    : classifier_(std::move(classifier)), config_(config) {
  pending_.reserve(kVadFrameSamples);
}

std::vector<VadEvent> Endpointer::push(std::span<const float> samples) {
  std::vector<VadEvent> events;
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  while (pending_.size() - at >= kVadFrameSamples) {
    process_frame(std::span<const float>(pending_.data() + at, kVadFrameSamples), events);
    at += kVadFrameSamples;
  }
  // Consumed samples are erased once, after the loop; at most 511 stay behind.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return events;
}

void Endpointer::process_frame(std::span<const float> frame, std::vector<VadEvent>& events) {
  // The classifier hears every frame, so its running state follows the audio.
  const bool classified = classifier_->is_speech(frame);
  double sum = 0;
  for (float s : frame) sum += static_cast<double>(s) * s;
  // Root mean square of the frame, on the same scale as min_level. The sum is a double so that
  // small squares are not lost.
  const float level = static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size())));
  const bool loud = level >= min_level;  // NaN is never loud
  const bool speech = classified && loud;
  if (speech) {
    // A run of speech that the classifier confirmed late began in the
    // frames it held back, as far as they were loud enough themselves.
    if (speech_ms_ == 0) speech_ms_ = std::min({classifier_->onset_frames(), loud_frames_, kMaxOnsetFrames}) * kFrameMs;
    // With one onset frame that was loud enough, the first confirmed frame brings the count to 64
    // ms and the second to 96, the default minimum.
    speech_ms_ += kFrameMs;
    silence_ms_ = 0;
  } else {
    speech_ms_ = 0;
    silence_ms_ += kFrameMs;
  }
  // Updated after its use above, where it must count only the frames before this one.
  loud_frames_ = loud ? std::min(loud_frames_ + 1, kMaxOnsetFrames) : 0;

  if (in_speech_) {
    utterance_.insert(utterance_.end(), frame.begin(), frame.end());
    // Both sides are scaled to avoid division, in 64 bits: the default 28000 ms is reached at
    // 448000 samples.
    const bool too_long = static_cast<std::uint64_t>(utterance_.size()) * 1000 >=
                          static_cast<std::uint64_t>(config_.max_utterance_ms) * 16000;
    if (silence_ms_ >= config_.end_of_speech_ms || too_long) {
      // Keeps 160 ms of the closing silence. With the default 700 ms the utterance closes at 704,
      // so 544 ms, or 8704 samples, are cut. A close by length during speech cuts nothing.
      const std::uint64_t trim = silence_ms_ >= kTrailingKeepMs
                                     ? static_cast<std::uint64_t>(silence_ms_ - kTrailingKeepMs) * kSamplesPerMs
                                     : 0;
      const std::size_t keep = utterance_.size() > trim ? utterance_.size() - static_cast<std::size_t>(trim) : 0;
      utterance_.resize(keep);
      events.emplace_back(Utterance{std::exchange(utterance_, {})});
      in_speech_ = false;
      speech_ms_ = 0;
      silence_ms_ = 0;
      pre_roll_.clear();
    }
    return;
  }

  pre_roll_.emplace_back(frame.begin(), frame.end());
  // By default 10 frames of pre-roll plus 3 for the speech that has to build up before the start
  // is recognised, 13 in all.
  const std::size_t limit = std::max<std::size_t>(1, config_.pre_roll_ms / kFrameMs) + config_.min_speech_ms / kFrameMs;
  while (pre_roll_.size() > limit) pre_roll_.pop_front();
  if (speech_ms_ >= config_.min_speech_ms) {
    utterance_.clear();
    // The pre-roll already ends with the current frame, so this frame must not be appended again.
    for (const auto& f : pre_roll_) utterance_.insert(utterance_.end(), f.begin(), f.end());
    pre_roll_.clear();
    in_speech_ = true;
    events.emplace_back(SpeechStarted{});
  }
}

void Endpointer::reset() {
  pending_.clear();
  pre_roll_.clear();
  utterance_.clear();
  in_speech_ = false;
  speech_ms_ = 0;
  silence_ms_ = 0;
  loud_frames_ = 0;
  classifier_->reset();
}

}  // namespace tessik::voice
