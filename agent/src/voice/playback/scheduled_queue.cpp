/*
 * Keeps a ledger of buffers in the order the engine received them and derives utterance events and
 * the output level from it. enqueue appends an entry and on_played retires entries; both then call
 * advance, which clears markers from the front and starts the utterance found there. stop empties
 * the ledger under a new generation. Events are sent while the mutex is held, so they leave in the
 * order the state changed.
 */
#include "voice/playback/scheduled_queue.h"

#include <algorithm>
#include <cmath>

namespace tessik::voice {

std::pair<std::shared_ptr<ScheduledQueue>, Receiver<PlayerEvent>> ScheduledQueue::create(
    std::shared_ptr<PlaybackEngine> engine, std::shared_ptr<const support::Clock> clock) {
  auto [sender, receiver] = channel<PlayerEvent>();
  auto closer = receiver.closer();
  return {std::make_shared<ScheduledQueue>(std::move(engine), std::move(clock), std::move(sender), std::move(closer)),
          std::move(receiver)};
}

ScheduledQueue::ScheduledQueue(std::shared_ptr<PlaybackEngine> engine, std::shared_ptr<const support::Clock> clock,
                               Sender<PlayerEvent> events, ChannelCloser<PlayerEvent> closer)
    : engine_(std::move(engine)),
      clock_(std::move(clock)),
      events_(std::move(events)),
      events_closer_(std::move(closer)) {}

std::uint64_t ScheduledQueue::stop() {
  std::lock_guard lock(mutex_);
  const std::uint64_t generation = ++generation_;
  current_generation_.store(generation, std::memory_order_release);
  // The first real buffer is the one being played; its level is recorded before the ledger is
  // cleared, so output_rms decays from it after the flush.
  const auto playing = std::find_if(scheduled_.begin(), scheduled_.end(), [](const Scheduled& s) { return !s.empty; });
  if (playing != scheduled_.end()) heard(*playing);
  scheduled_.clear();
  engine_->flush();
  for (const auto& live : std::exchange(live_, {})) events_.send(PlayerEvent::cancelled(*live.utterance));
  return generation;
}

bool ScheduledQueue::begin(std::uint64_t generation, std::string_view utterance) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  const bool known = std::any_of(live_.begin(), live_.end(), [&](const Live& l) { return *l.utterance == utterance; });
  // Live before any buffer exists: has_live turns true, and a stop from here on reports the
  // utterance Cancelled.
  if (!known) live_.push_back({std::make_shared<const std::string>(utterance), false});
  return true;
}

bool ScheduledQueue::enqueue(std::uint64_t generation, std::string_view utterance, std::vector<float> samples,
                             bool last) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  Utterance shared;
  for (const auto& live : live_)
    if (*live.utterance == utterance) shared = live.utterance;
  if (!shared) {
    shared = std::make_shared<const std::string>(utterance);
    live_.push_back({shared, false});
  }
  // stop does not reset the ids, so a late report for a flushed buffer matches no newer entry.
  const std::uint64_t id = next_id_++;
  double sum = 0.0;
  for (const float x : samples) sum += double(x) * double(x);
  // Measured before the samples are moved to the engine; 0.5 and -0.5 give 0.5. An empty run has
  // no mean to take and counts as 0.
  const float rms = samples.empty() ? 0.0f : float(std::sqrt(sum / double(samples.size())));
  scheduled_.push_back({shared, id, rms, samples.empty(), last});
  if (!samples.empty()) engine_->schedule(id, std::move(samples));
  // With nothing else queued, the new entry is already at the front: a real buffer starts its
  // utterance now, and a lone `last` marker finishes it now.
  advance();
  return true;
}

void ScheduledQueue::on_played(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(scheduled_.begin(), scheduled_.end(), [&](const Scheduled& s) { return s.id == id; });
  if (found == scheduled_.end()) return;  // flushed, or a stale report
  // A report covers the entries before it too: with 4, 5 and 6 queued, a report for 5 gives a
  // count of 2 and retires 4 and 5.
  const auto count = std::distance(scheduled_.begin(), found) + 1;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    Scheduled entry = std::move(scheduled_.front());
    scheduled_.pop_front();
    if (!entry.empty) heard(entry);
    if (entry.last) finish(entry.utterance);
  }
  advance();
}

void ScheduledQueue::report(PlayerEvent event) {
  std::lock_guard lock(mutex_);
  events_.send(std::move(event));
}

float ScheduledQueue::output_rms() const {
  std::lock_guard lock(mutex_);
  if (!scheduled_.empty() && !scheduled_.front().empty) return scheduled_.front().rms;
  if (!fade_since_ms_) return 0.0f;
  // After 150 ms the level is down to 1/e: 0.2 becomes about 0.074.
  const double seconds = double(clock_->now_ms() - *fade_since_ms_) / 1000.0;
  return fade_level_ * float(std::exp(-seconds / 0.15));
}

bool ScheduledQueue::has_live() const {
  std::lock_guard lock(mutex_);
  return !live_.empty();
}

void ScheduledQueue::advance() {
  // Markers take no playing time, so they are retired on reaching the front; one queued behind a
  // real buffer waits until that buffer is played.
  while (!scheduled_.empty() && scheduled_.front().empty) {
    Scheduled marker = std::move(scheduled_.front());
    scheduled_.pop_front();
    if (marker.last) finish(marker.utterance);
  }
  if (scheduled_.empty()) return;
  // The real buffer at the front is the one the engine plays now.
  for (auto& live : live_) {
    if (*live.utterance != *scheduled_.front().utterance) continue;
    // Later buffers of the same utterance pass here too, and the flag keeps Started to one per
    // live entry.
    if (!live.started) {
      live.started = true;
      events_.send(PlayerEvent::started(*live.utterance));
    }
    return;
  }
}

void ScheduledQueue::finish(const Utterance& utterance) {
  std::erase_if(live_, [&](const Live& l) { return *l.utterance == *utterance; });
  events_.send(PlayerEvent::finished(*utterance));
}

void ScheduledQueue::heard(const Scheduled& entry) {
  // Restarts the decay from this buffer's level at the current time, replacing that of the buffer
  // before it.
  fade_level_ = entry.rms;
  fade_since_ms_ = clock_->now_ms();
}

}  // namespace tessik::voice
