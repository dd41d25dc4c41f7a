// One dictation from the hotkey's press to the hand-over to transcription.
#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "desktop/dictation/dictation.h"
#include "dictation/audio/whisper_gain.h"
#include "dictation/paste/paste_lock.h"
#include "support/crypto.h"
#include "voice/audio/wav.h"

namespace tessik::desktop::dictation {

namespace {

// The rate given to the WAV encoder; it has to match the recorded samples or the speech plays at
// the wrong speed. One second is 16000 samples.
constexpr std::uint32_t kSampleRate = 16000;

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace

std::string Dictation::new_id() const { return "d-" + std::to_string(services_.wall->now_ms()); }

// Answers whether the shortcut belongs to dictation. Opening and finishing a recording are slow,
// so both go through spawn_blocking. A release ends whatever is recording, since end() takes no
// mode.
bool Dictation::on_shortcut(const platform::Shortcut& shortcut, platform::KeyState state) {
  std::optional<Mode> mode;
  {
    std::lock_guard lock(registered_mutex_);
    for (const auto& r : registered_)
      if (r.shortcut == shortcut) {
        mode = r.mode;
        break;
      }
  }
  if (!mode) return false;
  if (state == platform::KeyState::Pressed) {
    services_.spawn_blocking([this, mode = *mode] {
      if (auto begun = begin(mode); !begun) {
        // Nobody waits for this press: the person sees the sentence on the
        // heads-up strip, and the log keeps it.
        fmt::print(stderr, "dictation: the hotkey could not start a dictation: {}\n", begun.error());
        // No dictation exists yet, hence the empty id, which HeadsUp::failed takes as a press that
        // could not begin.
        emit_state("", mode, State::Error, begun.error());
      }
    });
  } else {
    services_.spawn_blocking([this] { end(); });
  }
  return true;
}

Status Dictation::begin(Mode mode) {
  {
    std::lock_guard lock(active_mutex_);
    // A second press, or the other hotkey, while recording changes nothing.
    if (active_) return {};
    // Counts begins still opening a microphone, so that end() can tell an early release from one
    // with nothing to end. Both the failing and the succeeding path below take it back once.
    ++beginning_;
  }
  // Slow steps, with no lock held.
  std::optional<TargetApp> target = services_.apps->frontmost_app();
  if (target && target->pid == services_.own_pid) target.reset();
  bool resume = false;
  if (services_.pause_listening) {
    auto paused = services_.pause_listening();
    // Voice listening is resumed later only if this pause succeeded and reported true; a failed
    // pause does not stop the dictation.
    resume = paused && *paused;
  }
  auto recording = tessik::dictation::Recording::start(*services_.microphone, *services_.monotonic);
  if (!recording) {
    {
      std::lock_guard lock(active_mutex_);
      // A remembered release is kept while another begin is still opening, because it may belong
      // to that one.
      if (--beginning_ == 0) release_waiting_ = false;
    }
    resume_voice(resume);
    return std::move(recording).take_error();
  }

  Active active{.id = new_id(),
                .recording = std::move(*recording),
                .target = std::move(target),
                .stop = std::make_shared<std::atomic<bool>>(false),
                .mode = mode,
                .resume_voice = resume,
                .meter = nullptr};
  const std::string id = active.id;
  const auto stop = active.stop;
  std::optional<Active> replaced;
  bool end_now = false;
  {
    std::lock_guard lock(active_mutex_);
    if (active_) {
      // An overlapping begin stored first: its recording is dropped, but
      // not its duty to resume voice listening (this begin found voice
      // already paused).
      active.resume_voice = active.resume_voice || active_->resume_voice;
      replaced = std::move(active_);
    }
    active_ = std::move(active);
    end_now = release_waiting_;
    // The first begin to store its recording uses up the release, so it cannot also end a later
    // dictation.
    if (--beginning_ == 0 || end_now) release_waiting_ = false;
  }
  if (replaced) replaced->stop->store(true);
  replaced.reset();  // stops its microphone

  emit_state(id, mode, State::Listening, std::nullopt);
  auto meter = services_.spawn_meter([this, id, stop] { return meter_pass(id, stop); });
  {
    std::lock_guard lock(active_mutex_);
    // end() or cancel() may have taken the recording while the meter was starting; the id check
    // keeps the meter off a newer dictation.
    if (active_ && active_->id == id) active_->meter = std::move(meter);
  }
  // A meter whose recording ended meanwhile stops here, with no lock held.
  meter.reset();
  // The key came up while the microphone was still opening.
  if (end_now) end();
  return {};
}

// Sends one microphone level and returns true, or returns false once its dictation was stopped or
// replaced. The level is read under the lock because end() and cancel() move the recording away
// under it; the event goes out after the lock is released.
bool Dictation::meter_pass(const std::string& id, const std::shared_ptr<std::atomic<bool>>& stop) {
  if (stop->load()) return false;
  float level = 0;
  {
    std::lock_guard lock(active_mutex_);
    if (!active_ || active_->id != id) return false;
    level = active_->recording->level();
  }
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["id"] = id;
  payload["level"] = level;
  services_.emit(kLevelEvent, payload);
  return true;
}

void Dictation::end() {
  std::optional<Active> taken;
  {
    std::lock_guard lock(active_mutex_);
    if (!active_) {
      // The key came up before begin() stored its recording: leave a note, and begin() calls end()
      // itself.
      if (beginning_ > 0) release_waiting_ = true;
      return;
    }
    taken = std::move(active_);
    // A moved-from optional still holds a value, so the reset is what makes active_ empty for the
    // next begin().
    active_.reset();
  }
  Active& a = *taken;
  a.stop->store(true);
  const std::uint64_t elapsed = a.recording->elapsed_ms();
  auto finished = a.recording->finish();
  a.recording.reset();

  // Gives the early exits one ending: voice listening resumes, then the state is announced. It
  // fits only before store_pending, which hands the duty to resume over to the Pending.
  auto stop_with = [&](State state, std::optional<std::string> message) {
    resume_voice(a.resume_voice);
    emit_state(a.id, a.mode, state, std::move(message));
  };
  if (!finished) return stop_with(State::Error, finished.error());
  if (elapsed < kShortestRecordingMs || finished->samples.empty())
    return stop_with(State::Cancelled, "Hold the key while you speak.");

  std::optional<std::string> selection;
  if (a.mode == Mode::Command) {
    if (a.target) {
      if (auto back = services_.apps->refocus(*a.target); !back) return stop_with(State::Error, back.error());
    }
    // The lambda holds the paste lock just for the read, so it is free again before any error is
    // announced.
    auto selected = [&] {
      std::lock_guard paste(tessik::dictation::paste_lock());
      return services_.apps->selected_text();
    }();
    if (!selected) return stop_with(State::Error, selected.error());
    if (!*selected)
      return stop_with(State::Error, "Select the text to change first, then hold the command key and speak.");
    selection = std::move(**selected);
  }

  const DictationSettings settings = this->settings();
  const bool cloud = settings.uses_cloud();
  std::string audio_base64;
  if (cloud) {
    // Local transcription gets whisper_mode as a flag instead, so its samples are stored without
    // this gain.
    if (settings.whisper_mode) tessik::dictation::audio::whisper_gain(finished->samples);
    auto wav = tessik::voice::encode_mono(finished->samples, kSampleRate);
    if (!wav) return stop_with(State::Error, wav.error());
    audio_base64 = support::base64_encode(std::string_view(reinterpret_cast<const char*>(wav->data()), wav->size()));
  }

  const std::optional<TargetApp> target = a.target;
  // Only samples is moved out of finished, so its duration and truncated flag can still be read
  // for the payload below.
  Pending pending{.target = target,
                  .selection = selection,
                  .samples = std::move(finished->samples),
                  .created_ms = services_.monotonic->now_ms(),
                  .duration_ms = finished->duration_ms,
                  .mode = a.mode,
                  .resume_voice = a.resume_voice,
                  .truncated = finished->truncated};
  // Stored before the events below go out, so that a reply naming this id finds the recording.
  store_pending(a.id, std::move(pending));
  emit_state(a.id, a.mode, State::Transcribing, std::nullopt);

  if (!cloud) return transcribe_pending(a.id, settings.whisper_mode);
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["id"] = a.id;
  payload["mode"] = text(a.mode);
  payload["audioBase64"] = std::move(audio_base64);
  payload["mimeType"] = "audio/wav";
  payload["selection"] = optional_text(selection);
  payload["appKey"] = target ? optional_text(target->key) : nlohmann::ordered_json();
  payload["appName"] = target ? target->name : std::string();
  payload["durationMs"] = finished->duration_ms;
  payload["truncated"] = finished->truncated;
  services_.emit(kAudioEvent, payload);
}

void Dictation::cancel() {
  {
    // Asks typing already under way to stop, even when nothing is recording. The two locks are
    // taken one after the other, never together.
    std::lock_guard lock(typing_mutex_);
    if (typing_cancelled_) typing_cancelled_->store(true);
  }
  std::optional<Active> taken;
  {
    std::lock_guard lock(active_mutex_);
    if (!active_) return;
    taken = std::move(active_);
    active_.reset();
  }
  taken->stop->store(true);
  (void)taken->recording->finish();
  taken->recording.reset();
  resume_voice(taken->resume_voice);
  emit_state(taken->id, taken->mode, State::Cancelled, std::nullopt);
}

}  // namespace tessik::desktop::dictation
