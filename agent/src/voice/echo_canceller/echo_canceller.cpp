#include "voice/echo_canceller/echo_canceller.h"

#include <algorithm>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace tessik::voice::echo_canceller {

struct EchoCanceller::Processor {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::StreamConfig config;
};

Result<std::unique_ptr<EchoCanceller>> EchoCanceller::create(std::uint32_t sample_rate) {
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000)
    return fail("echo cancelling does not work at {} Hz", sample_rate);
  webrtc::Config config;
  // The delay between playing and recording is found from the signals: a
  // sound server does not tell it reliably.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return Error{"cannot set up echo cancelling"};
  // Moderate suppression: the high level also damps the user's own voice
  // while a reply plays, which delays the voice-activity model's verdict on
  // a barge-in by a word or two; the echo left is still no speech to it.
  if (apm->echo_cancellation()->Enable(true) != 0 ||
      apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression) != 0 ||
      apm->high_pass_filter()->Enable(true) != 0)
    return Error{"cannot set up echo cancelling"};
  auto processor = std::make_unique<Processor>();
  processor->apm = std::move(apm);
  processor->config = webrtc::StreamConfig(int(sample_rate), 1);
  const std::size_t block = sample_rate / 100;
  return std::unique_ptr<EchoCanceller>(new EchoCanceller(std::move(processor), block));
}

EchoCanceller::EchoCanceller(std::unique_ptr<Processor> processor, std::size_t block)
    : processor_(std::move(processor)), block_(block) {
  played_.reserve(block_ * 4);
  recorded_.reserve(block_ * 4);
  block_out_.resize(block_);
}

EchoCanceller::~EchoCanceller() = default;

namespace {

// Sound played this long is enough for the canceller to have learned the room.
constexpr std::size_t kLearningBlocks = 100;
// A played block can still be heard in the recording this many blocks later:
// what the sound server holds and the room's own delay.
constexpr std::size_t kEchoReachBlocks = 30;
// Quieter than this (-60 dBFS as a mean square) is silence.
constexpr float kSilence = 1e-6f;

bool has_sound(const float* block, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += block[i] * block[i];
  return sum / static_cast<float>(n) > kSilence;
}

}  // namespace

void EchoCanceller::reference(std::span<const float> played) {
  std::lock_guard lock(mutex_);
  played_.insert(played_.end(), played.begin(), played.end());
  std::size_t done = 0;
  for (; played_.size() - done >= block_; done += block_) {
    const float* src[] = {played_.data() + done};
    float* dest[] = {block_out_.data()};
    processor_->apm->ProcessReverseStream(src, processor_->config, processor_->config, dest);
    if (has_sound(played_.data() + done, block_)) {
      ++blocks_heard_;
      playing_for_ = kEchoReachBlocks;
    }
  }
  played_.erase(played_.begin(), played_.begin() + std::ptrdiff_t(done));
}

void EchoCanceller::clean(std::span<const float> recorded, std::vector<float>& cleaned) {
  std::lock_guard lock(mutex_);
  recorded_.insert(recorded_.end(), recorded.begin(), recorded.end());
  std::size_t done = 0;
  for (; recorded_.size() - done >= block_; done += block_) {
    processor_->apm->set_stream_delay_ms(delay_ms_);
    const float* src[] = {recorded_.data() + done};
    float* dest[] = {block_out_.data()};
    processor_->apm->ProcessStream(src, processor_->config, processor_->config, dest);
    if (playing_for_ > 0) {
      --playing_for_;
      if (blocks_heard_ < kLearningBlocks) std::fill(block_out_.begin(), block_out_.end(), 0.0f);
    }
    cleaned.insert(cleaned.end(), block_out_.begin(), block_out_.end());
  }
  recorded_.erase(recorded_.begin(), recorded_.begin() + std::ptrdiff_t(done));
}

void EchoCanceller::set_delay_ms(int delay_ms) {
  std::lock_guard lock(mutex_);
  delay_ms_ = delay_ms;
}

}  // namespace tessik::voice::echo_canceller
