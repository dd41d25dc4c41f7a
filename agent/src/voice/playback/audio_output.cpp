/*
 * Forwards each call to whichever of two back ends the variant was built with, so callers need not
 * know which one plays. A reply starts with begin under a generation, gets its samples through
 * enqueue, and is cut short by stop, which returns the new generation. In each method a failed
 * get_if for one type means that the other is held, so the std::get that follows finds its player.
 */
#include "voice/playback/audio_output.h"

#include "voice/audio/resampler.h"

namespace tessik::voice {

bool AudioOutput::is_active() const {
  if (const auto* player = std::get_if<Player>(&backend_)) return player->queue().is_active();
  return std::get<ScheduledPlayer>(backend_).queue().has_live();
}

std::uint64_t AudioOutput::stop() {
  if (auto* player = std::get_if<Player>(&backend_)) {
    // The generation is kept from the queue's stop, since dropping the buffered sound is a second
    // step that only the device player needs.
    const std::uint64_t generation = player->queue().stop();
    player->drop_buffered();
    return generation;
  }
  return std::get<ScheduledPlayer>(backend_).queue().stop();
}

std::uint64_t AudioOutput::current_generation() const {
  if (const auto* player = std::get_if<Player>(&backend_)) return player->queue().current_generation();
  return std::get<ScheduledPlayer>(backend_).queue().current_generation();
}

bool AudioOutput::begin(std::uint64_t generation, std::string_view utterance) {
  if (auto* player = std::get_if<Player>(&backend_)) return player->queue().begin(generation, utterance);
  return std::get<ScheduledPlayer>(backend_).queue().begin(generation, utterance);
}

Result<bool> AudioOutput::enqueue(std::uint64_t generation, std::string_view utterance, std::span<const float> samples,
                                  std::uint32_t sample_rate, bool last) {
  if (auto* player = std::get_if<Player>(&backend_)) {
    // The device queue takes samples at its own rate, so conversion happens here, and a resampling
    // error returns before the queue is touched. The scheduled player is given the original rate
    // along with the samples.
    auto resampled = TESSIK_TRY(resample(samples, sample_rate, player->queue().sample_rate()));
    return player->queue().enqueue(generation, utterance, std::move(resampled), last);
  }
  return std::get<ScheduledPlayer>(backend_).enqueue(generation, utterance, samples, sample_rate, last);
}

float AudioOutput::level() const {
  if (const auto* player = std::get_if<Player>(&backend_)) return player->queue().level();
  return std::get<ScheduledPlayer>(backend_).queue().output_rms();
}

const std::string& AudioOutput::device_name() const {
  if (const auto* player = std::get_if<Player>(&backend_)) return player->device_name();
  return std::get<ScheduledPlayer>(backend_).device_name();
}

bool AudioOutput::cancels_echo() const {
  if (const auto* player = std::get_if<ScheduledPlayer>(&backend_)) return player->engine().cancels_echo();
  // The plain device player has no echo-cancelling engine behind it.
  return false;
}

}  // namespace tessik::voice
