/*
 * Plays replies through an engine that takes whole buffers and reports back on them. create starts
 * two threads: one carries the queue's events to the sink, the other turns engine reports into
 * on_played calls or Error events. enqueue prepares the engine and resamples before the
 * ScheduledQueue takes the samples. On shutdown the report thread goes first, since it is a source
 * of events.
 */
#include "voice/playback/scheduled_player.h"

#include "voice/audio/resampler.h"
#include "voice/threads/named_thread.h"

namespace tessik::voice {

Result<ScheduledPlayer> ScheduledPlayer::create(std::shared_ptr<PlaybackEngine> engine, Receiver<EngineReport> reports,
                                                std::string device_name, PlayerEventSink sink,
                                                std::shared_ptr<const support::Clock> clock) {
  auto [queue, events] = ScheduledQueue::create(engine, std::move(clock));
  auto dispatcher = spawn_dispatcher(std::move(events), std::move(sink));
  if (!dispatcher) return std::move(dispatcher).take_error();

  // Taken before `reports` is moved away; the destructor uses it to end the report thread's recv.
  auto closer = reports.closer();
  auto shared_reports = std::make_shared<Receiver<EngineReport>>(std::move(reports));
  // The thread locks the queue for one report at a time, so it does not keep the queue alive and
  // quits once the queue is gone.
  std::weak_ptr<ScheduledQueue> weak_queue = queue;
  auto completions = start_named_thread("voice-played", [shared_reports, weak_queue] {
    while (auto report = shared_reports->recv()) {
      const auto queue = weak_queue.lock();
      if (!queue) return;
      if (report->kind == EngineReport::Kind::Played) {
        queue->on_played(report->id);
      } else {
        queue->report(PlayerEvent::error(std::move(report->text)));
      }
    }
  });
  if (!completions) {
    // The dispatcher is already running and waits in recv; closing its channel lets the join
    // return.
    queue->close_events();
    join_or_detach(*dispatcher);
    return fail("cannot start playback completion thread: {}", completions.error());
  }
  return ScheduledPlayer(std::move(device_name), std::move(queue), std::move(engine), std::move(closer),
                         std::move(*dispatcher), std::move(*completions));
}

ScheduledPlayer::ScheduledPlayer(std::string device_name, std::shared_ptr<ScheduledQueue> queue,
                                 std::shared_ptr<PlaybackEngine> engine, ChannelCloser<EngineReport> reports_closer,
                                 std::thread dispatcher, std::thread completions)
    : device_name_(std::move(device_name)),
      queue_(std::move(queue)),
      engine_(std::move(engine)),
      reports_closer_(std::move(reports_closer)),
      dispatcher_(std::move(dispatcher)),
      completions_(std::move(completions)) {}

ScheduledPlayer::ScheduledPlayer(ScheduledPlayer&&) noexcept = default;

ScheduledPlayer::~ScheduledPlayer() {
  if (!queue_) return;  // moved from
  queue_->stop();
  // The engine may outlive this player and keep its report channel open:
  // close it from here so "voice-played" ends, then the events.
  reports_closer_->close();
  join_or_detach(completions_);
  queue_->close_events();
  join_or_detach(dispatcher_);
}

Result<bool> ScheduledPlayer::enqueue(std::uint64_t generation, std::string_view utterance,
                                      std::span<const float> samples, std::uint32_t sample_rate, bool last) {
  // Spares stale audio the work below. The queue checks again under its lock, because a stop can
  // come in while the samples are being resampled.
  if (generation != queue_->current_generation()) return false;
  // Empty runs are not scheduled on the engine, so a bare `last` marker does not need it prepared.
  if (!samples.empty()) TESSIK_TRY(engine_->prepare());
  auto resampled = TESSIK_TRY(resample(samples, sample_rate, engine_->sample_rate()));
  return queue_->enqueue(generation, utterance, std::move(resampled), last);
}

}  // namespace tessik::voice
