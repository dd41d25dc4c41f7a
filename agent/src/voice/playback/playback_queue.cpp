/*
 * Feeds a pull-style audio callback from a queue of mono chunks and reports each utterance's
 * progress on a channel. begin and enqueue admit work only under the current generation, fill
 * consumes it, and stop raises the generation and swaps the queue for a short fade. One mutex
 * guards the chunks, the live utterances and the fade tail. fill and stop gather what they have to
 * report under that lock and send it after letting go.
 */
#include "voice/playback/playback_queue.h"

#include <algorithm>
#include <cmath>

namespace tessik::voice {

std::pair<std::shared_ptr<PlaybackQueue>, Receiver<PlayerEvent>> PlaybackQueue::create(std::uint32_t sample_rate) {
  auto [sender, receiver] = channel<PlayerEvent>();
  auto closer = receiver.closer();
  return {std::make_shared<PlaybackQueue>(sample_rate, std::move(sender), std::move(closer)), std::move(receiver)};
}

PlaybackQueue::PlaybackQueue(std::uint32_t sample_rate, Sender<PlayerEvent> events, ChannelCloser<PlayerEvent> closer)
    : events_(std::move(events)), events_closer_(std::move(closer)), sample_rate_(sample_rate) {}

PlaybackQueue::Utterance PlaybackQueue::find_or_add_live(std::string_view utterance) {
  for (const auto& live : live_)
    if (*live.utterance == utterance) return live.utterance;
  live_.push_back({std::make_shared<const std::string>(utterance), false});
  return live_.back().utterance;
}

void PlaybackQueue::finish(const Utterance& utterance, std::vector<PlayerEvent>& noted) {
  // Matched by text. The event is only noted here; fill sends it once the lock is released.
  std::erase_if(live_, [&](const Live& live) { return *live.utterance == *utterance; });
  noted.push_back(PlayerEvent::finished(*utterance));
}

void PlaybackQueue::fill(std::span<float> out) {
  std::vector<PlayerEvent> noted;
  {
    std::lock_guard lock(mutex_);
    std::size_t written = 0;
    // The fade left by stop is played before any chunk, so audio queued after a stop follows it
    // instead of cutting it off.
    const std::size_t from_tail = std::min(out.size(), tail_.size() - tail_pos_);
    std::copy_n(tail_.begin() + std::ptrdiff_t(tail_pos_), from_tail, out.begin());
    tail_pos_ += from_tail;
    written += from_tail;

    const auto drop_rendered_front = [&] {
      // Moved out before the pop because finish still needs the chunk's utterance.
      Chunk done = std::move(chunks_.front());
      chunks_.pop_front();
      if (done.last) finish(done.utterance, noted);
    };
    while (written < out.size() && !chunks_.empty()) {
      Chunk& front = chunks_.front();
      // An empty chunk lands here at once: it renders nothing, but with `last` set it still
      // finishes its utterance.
      if (front.pos >= front.samples.size()) {
        drop_rendered_front();
        continue;
      }
      const std::size_t n = std::min(front.samples.size() - front.pos, out.size() - written);
      std::copy_n(front.samples.begin() + std::ptrdiff_t(front.pos), n, out.begin() + std::ptrdiff_t(written));
      front.pos += n;
      written += n;
      for (auto& live : live_) {
        if (*live.utterance != *front.utterance) continue;
        // Noted with the first samples copied, so an utterance made only of empty chunks finishes
        // without a Started.
        if (!live.started) {
          live.started = true;
          noted.push_back(PlayerEvent::started(*live.utterance));
        }
        break;
      }
    }
    // An utterance whose final samples were just rendered finishes in this period.
    while (!chunks_.empty() && chunks_.front().pos >= chunks_.front().samples.size()) drop_rendered_front();
    std::fill(out.begin() + std::ptrdiff_t(written), out.end(), 0.0f);
  }

  if (!out.empty()) {
    double sum = 0.0;
    for (const float x : out) sum += double(x) * double(x);
    const float rms = float(std::sqrt(sum / double(out.size())));
    // The level rises at once but falls by a factor of e per 150 ms of audio: 480 samples at 48000
    // Hz last 10 ms, which scales the old level by about 0.935.
    const float decayed =
        level_.load(std::memory_order_relaxed) * float(std::exp(-(double(out.size()) / double(sample_rate_)) / 0.15));
    level_.store(std::max(rms, decayed), std::memory_order_relaxed);
  }
  for (auto& event : noted) events_.send(std::move(event));
}

std::uint64_t PlaybackQueue::stop() {
  std::vector<Live> cancelled;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    current_generation_.store(generation, std::memory_order_release);

    std::vector<float> tail;
    if (!chunks_.empty() && chunks_.front().pos < chunks_.front().samples.size()) {
      const Chunk& front = chunks_.front();
      const std::size_t p = front.pos;
      // At 48000 Hz this is 240 samples, or fewer when the chunk ends sooner.
      const std::size_t e = std::min(front.samples.size(), p + std::size_t(sample_rate_) * 5 / 1000);
      const std::size_t k = e - p;
      tail.resize(k);
      // The gain runs from 1 - 1/k down to exactly 0 on the last sample, so the fade meets the
      // silence after it without a step.
      for (std::size_t i = 0; i < k; ++i) tail[i] = front.samples[p + i] * (1.0f - float(i + 1) / float(k));
    }
    tail_ = std::move(tail);
    tail_pos_ = 0;
    chunks_.clear();
    cancelled = std::exchange(live_, {});
  }
  for (const auto& live : cancelled) events_.send(PlayerEvent::cancelled(*live.utterance));
  return generation;
}

bool PlaybackQueue::begin(std::uint64_t generation, std::string_view utterance) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  find_or_add_live(utterance);
  return true;
}

bool PlaybackQueue::enqueue(std::uint64_t generation, std::string_view utterance, std::vector<float> samples,
                            bool last) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  chunks_.push_back({std::move(samples), find_or_add_live(utterance), 0, last});
  return true;
}

bool PlaybackQueue::is_active() const {
  std::lock_guard lock(mutex_);
  // An utterance counts from begin on, before it has samples; the tail keeps this true while the
  // fade is still playing.
  return !live_.empty() || tail_pos_ < tail_.size();
}

}  // namespace tessik::voice
