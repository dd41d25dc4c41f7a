/*
 * Moves playback events from their channel to the sink on a dedicated thread, whose loop ends when
 * recv yields nothing; a failed start is returned as an error.
 */
#include "voice/playback/player_event.h"

#include "voice/threads/named_thread.h"

namespace tessik::voice {

Result<std::thread> spawn_dispatcher(Receiver<PlayerEvent> events, PlayerEventSink sink) {
  auto shared_events = std::make_shared<Receiver<PlayerEvent>>(std::move(events));
  auto thread = start_named_thread("voice-events", [shared_events, sink = std::move(sink)] {
    while (auto event = shared_events->recv()) sink(std::move(*event));
  });
  if (!thread) return fail("cannot start event thread: {}", thread.error());
  return std::move(*thread);
}

}  // namespace tessik::voice
