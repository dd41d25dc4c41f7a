// What the output back ends report about reply playback.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "support/result.h"
#include "voice/threads/channel.h"

namespace tessik::voice {

struct PlayerEvent {
  enum class Kind { Started, Finished, Cancelled, Error };
  Kind kind;
  // The utterance id, or the error's sentence.
  std::string text;

  static PlayerEvent started(std::string utterance) { return {Kind::Started, std::move(utterance)}; }
  static PlayerEvent finished(std::string utterance) { return {Kind::Finished, std::move(utterance)}; }
  static PlayerEvent cancelled(std::string utterance) { return {Kind::Cancelled, std::move(utterance)}; }
  static PlayerEvent error(std::string sentence) { return {Kind::Error, std::move(sentence)}; }
  bool operator==(const PlayerEvent&) const = default;
};

// Receives every event, one at a time and in order, on the thread "voice-events".
using PlayerEventSink = std::function<void(PlayerEvent)>;

// Starts "voice-events", which hands each event of `events` to `sink` until
// the channel ends. Fails with "cannot start event thread: {}".
Result<std::thread> spawn_dispatcher(Receiver<PlayerEvent> events, PlayerEventSink sink);

}  // namespace tessik::voice
