/*
 * Carries a dictation from the key press to the paste. begin() claims the capture, opens the
 * microphone and stores the recording; end() takes it out and files it in pending_, then either
 * recognizes it here or emits its audio for the cloud. The text leaves as a transcript, while the
 * entry stays until insert() takes it and pastes. Whoever removes an entry from pending_ also
 * resumes voice listening if this dictation paused it. emit_state() keeps the heads-up strip in
 * step with the states the pages see.
 */
#include "desktop/dictation/dictation.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "dictation/audio/whisper_gain.h"
#include "dictation/paste/paste_lock.h"
#include "support/crypto.h"
#include "support/text.h"
#include "voice/audio/wav.h"

namespace tessik::desktop::dictation {

namespace {

// Nothing here resamples, so the recording must already deliver 16 kHz mono: 16000 samples are
// written as one second.
constexpr std::uint32_t kSampleRate = 16000;

// The whisper gain stays on the samples kept for the local fallback, as
// the cloud heard them.
Result<std::string> wav_base64(std::vector<float>& samples, bool whisper) {
  if (whisper) tessik::dictation::audio::whisper_gain(samples);
  auto wav = TESSIK_TRY(tessik::voice::encode_mono(samples, kSampleRate));
  return support::base64_encode(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
}

}  // namespace

// The pieces are built from the member services_, not from the parameter, which is already moved
// from; services_ must therefore stay the first member declared.
Dictation::Dictation(Services services, std::filesystem::path settings_path, DictationSettings settings,
                     std::optional<std::string> hotkey_error)
    : services_(std::move(services)),
      heads_up_(services_),
      settings_(*services_.shortcuts, std::move(settings_path), std::move(settings), std::move(hotkey_error)),
      // An expired dictation ends like any other: voice listens again and
      // the heads-up strip goes, unless a newer dictation shows it.
      pending_(services_.monotonic,
               [this](const std::string& id, const Pending& pending) {
                 resume_voice(pending.resume_voice);
                 heads_up_.dropped(id);
               }),
      insertion_(services_) {}

// --- Settings and hotkeys ---

DictationSettings Dictation::settings() const { return settings_.settings(); }

SettingsView Dictation::settings_view() const { return settings_.view(); }

Result<SettingsView> Dictation::set_settings(const DictationSettings& settings) {
  // A failed save returns here, so settings that were not stored are neither announced nor given
  // hotkeys.
  TESSIK_TRY(settings_.save(settings));
  services_.emit(kSettingsEvent, tessik::dictation::to_json(settings));
  (void)settings_.register_hotkeys(settings);
  // Read after the registration, so the view includes a hotkey error it has just left behind.
  return settings_.view();
}

std::optional<std::string> Dictation::register_hotkeys(const DictationSettings& settings) {
  return settings_.register_hotkeys(settings);
}

bool Dictation::takes(const platform::Shortcut& shortcut) const { return settings_.mode_of(shortcut).has_value(); }

// Returns as soon as the work is queued: true means the shortcut is ours, not that a dictation
// began. The queued tasks hold a bare `this`, so this object must outlive them.
bool Dictation::on_shortcut(const platform::Shortcut& shortcut, platform::KeyState state) {
  const std::optional<Mode> mode = settings_.mode_of(shortcut);
  if (!mode) return false;
  if (state == platform::KeyState::Pressed) {
    services_.spawn_blocking([this, mode = *mode] {
      if (auto begun = begin(mode); !begun) {
        // Nobody waits for this press: the person sees the sentence on the
        // heads-up strip, and the log keeps it.
        fmt::print(stderr, "dictation: the hotkey could not start a dictation: {}\n", begun.error());
        // The id is empty because a begin() that fails has not stored a recording under any id.
        emit_state("", mode, State::Error, begun.error());
      }
    });
  } else {
    // This can run while begin() is still opening the microphone. The release is then remembered
    // by capture_, and begin() calls end() itself once the recording is stored.
    services_.spawn_blocking([this] { end(); });
  }
  return true;
}

// --- One dictation ---

Status Dictation::begin(Mode mode) {
  // A recording that could never be recognized is refused while the key is
  // still down, not after the person has spoken.
  if (!settings().uses_cloud() && services_.speech_unavailable) {
    if (auto why = services_.speech_unavailable()) return Error{std::move(*why)};
  }
  // A refused claim counts as success: nothing is emitted and the recording in progress goes on.
  // After a granted claim, each way out must reach store() or abandon().
  if (!capture_.claim()) return {};
  // Slow steps, with no lock held.
  std::optional<TargetApp> target = services_.apps->frontmost_app();
  // With our own window in front there is no target, so a command dictation later skips the
  // refocus and the paste is handed no application.
  if (target && target->pid == services_.own_pid) target.reset();
  bool resume = false;
  if (services_.pause_listening) {
    auto paused = services_.pause_listening();
    // True only if the call succeeded and said it paused something. Voice that was already off, or
    // could not be paused, is not switched on at the end.
    resume = paused && *paused;
  }
  auto recording = tessik::dictation::Recording::start(*services_.microphone, *services_.monotonic);
  if (!recording) {
    // Undo the claim and the pause before reporting; the caller shows the error, as no state has
    // been emitted yet.
    capture_.abandon();
    resume_voice(resume);
    return std::move(recording).take_error();
  }

  const std::string id = "d-" + std::to_string(services_.wall->now_ms());
  // Shared by the recording and its meter, so the meter can still read the flag after the
  // recording is gone.
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  auto stored = capture_.store(Active{.id = id,
                                      .recording = std::move(*recording),
                                      .target = std::move(target),
                                      .stop = stop,
                                      .mode = mode,
                                      .resume_voice = resume,
                                      .meter = nullptr});
  if (stored.replaced) stored.replaced->stop->store(true);
  stored.replaced.reset();  // stops its microphone

  // Emitted before the meter is spawned, so the page knows the id before its first level event.
  emit_state(id, mode, State::Listening, std::nullopt);
  auto meter = services_.spawn_meter([this, id, stop] { return meter_pass(id, stop); });
  capture_.attach(id, meter);
  // A meter whose recording ended meanwhile stops here, with no lock held.
  meter.reset();
  // The key came up while the microphone was still opening.
  if (stored.release_waiting) end();
  return {};
}

bool Dictation::meter_pass(const std::string& id, const std::shared_ptr<std::atomic<bool>>& stop) {
  // The flag comes first, so a meter whose recording is being finished leaves capture_ alone. A
  // missing level means capture_ no longer has this id, which ends the meter too.
  if (stop->load()) return false;
  const auto level = capture_.level(id);
  if (!level) return false;
  services_.emit(kLevelEvent, level_payload(id, *level));
  return true;
}

void Dictation::end() {
  // Taking empties the capture, so a second end() or a cancel() that comes later finds nothing and
  // does nothing.
  std::optional<Active> taken = capture_.take_on_release();
  if (!taken) return;
  Active& a = *taken;
  a.stop->store(true);
  // Read while the recording still exists; it is released two lines below, which frees the
  // microphone before the slow steps.
  const std::uint64_t elapsed = a.recording->elapsed_ms();
  auto finished = a.recording->finish();
  a.recording.reset();

  // For the ways out before the entry is stored. Afterwards, resuming voice belongs to whoever
  // takes the entry, so this must not be called past pending_.store().
  auto stop_with = [&](State state, std::optional<std::string> message) {
    resume_voice(a.resume_voice);
    emit_state(a.id, a.mode, state, std::move(message));
  };
  if (!finished) return stop_with(State::Error, finished.error());
  // 249 ms is cancelled and 250 ms goes on, unless no samples arrived. This ends as Cancelled
  // rather than Error, so the strip goes as after a normal end.
  if (elapsed < kShortestRecordingMs || finished->samples.empty())
    return stop_with(State::Cancelled, "Hold the key while you speak.");

  std::optional<std::string> selection;
  // A command needs the text it is to change. The target is brought back to the front first,
  // because selected_text() reads from whatever application is in front.
  if (a.mode == Mode::Command) {
    if (a.target) {
      if (auto back = services_.apps->refocus(*a.target); !back) return stop_with(State::Error, back.error());
    }
    auto selected = [&] {
      // Reading the selection may go through the clipboard, so it must not overlap a paste. The
      // lock is released when the lambda returns, before any event is emitted.
      std::lock_guard paste(tessik::dictation::paste_lock());
      return services_.apps->selected_text();
    }();
    // Two layers: an error means the selection could not be read, an empty optional that nothing
    // is selected. Only past both is there text to move out.
    if (!selected) return stop_with(State::Error, selected.error());
    if (!*selected)
      return stop_with(State::Error, "Select the text to change first, then hold the command key and speak.");
    selection = std::move(**selected);
  }

  const DictationSettings settings = this->settings();
  const bool cloud = settings.uses_cloud();
  Pending pending{.target = a.target,
                  .selection = std::move(selection),
                  .samples = std::nullopt,
                  .created_ms = 0,
                  .duration_ms = finished->duration_ms,
                  .mode = a.mode,
                  .resume_voice = a.resume_voice,
                  .truncated = finished->truncated};
  std::optional<nlohmann::ordered_json> audio;
  if (cloud) {
    // Must run before the samples are moved below, since it encodes them and, in whisper mode,
    // changes them in place.
    auto wav = wav_base64(finished->samples, settings.whisper_mode);
    if (!wav) return stop_with(State::Error, wav.error());
    audio = audio_payload(a.id, pending, std::move(*wav));
  }
  pending.samples = std::move(finished->samples);
  // Stored before anything is emitted, so a page that answers the event at once finds the entry.
  pending_.store(a.id, std::move(pending));
  emit_state(a.id, a.mode, State::Transcribing, std::nullopt);

  // Local recognition runs on this thread, so end() returns only when it is over. With the cloud,
  // end() returns after the event and the text comes back through cloud_transcript().
  if (!audio) return transcribe_pending(a.id, settings.whisper_mode);
  services_.emit(kAudioEvent, *audio);
}

void Dictation::cancel() {
  // Done even when nothing is being recorded, as a text may still be being typed. Entries waiting
  // in pending_ are not touched.
  insertion_.stop();
  std::optional<Active> taken = capture_.take();
  if (!taken) return;
  taken->stop->store(true);
  (void)taken->recording->finish();
  taken->recording.reset();
  resume_voice(taken->resume_voice);
  emit_state(taken->id, taken->mode, State::Cancelled, std::nullopt);
}

// --- Transcription ---

void Dictation::transcribe_pending(const std::string& id, bool whisper) {
  std::optional<std::vector<float>> samples;
  // Taken meanwhile, or already being recognized: nothing to do.
  pending_.with(id, [&](Pending& p) { samples = std::exchange(p.samples, std::nullopt); });
  if (!samples) return;
  const std::uint64_t started = services_.monotonic->now_ms();
  // Runs outside pending_, so the entry can be taken or expire meanwhile; that is why it is looked
  // up again below.
  auto recognized = services_.transcribe(std::move(*samples), whisper);
  const std::uint64_t stt_ms = services_.monotonic->now_ms() - started;

  // A result of only spaces or line breaks becomes empty and ends as "No speech was heard."
  const std::string text = recognized ? std::string(support::trim_unicode(*recognized)) : std::string();
  if (recognized && !text.empty()) {
    nlohmann::ordered_json payload;
    Mode mode = Mode::Dictate;
    // The payload is built inside the call because it reads the entry; the events wait until the
    // call has returned.
    const bool found = pending_.with(id, [&](Pending& p) {
      payload = transcript_payload(id, p, text, stt_ms);
      mode = p.mode;
    });
    if (!found) return;  // failed or expired meanwhile: the text is dropped
    emit_state(id, mode, State::Cleaning, std::nullopt);
    services_.emit(kTranscriptEvent, payload);
    return;
  }
  // If the entry is gone, whoever took it has already ended the dictation, so nothing more is
  // emitted.
  auto pending = pending_.take(id);
  if (!pending) return;
  resume_voice(pending->resume_voice);
  if (!recognized)
    emit_state(id, pending->mode, State::Error, recognized.error());
  else
    emit_state(id, pending->mode, State::Cancelled, "No speech was heard.");
}

Result<nlohmann::ordered_json> Dictation::cloud_transcript(const std::string& id, const std::string& text,
                                                           std::uint64_t stt_ms) {
  nlohmann::ordered_json payload;
  Mode mode = Mode::Dictate;
  const bool found = pending_.with(id, [&](Pending& p) {
    // From here on only the cloud's text counts.
    p.samples.reset();
    payload = transcript_payload(id, p, text, stt_ms);
    mode = p.mode;
  });
  if (!found) return Error{std::string(kExpiredOrInserted)};
  // Checked only after with() has returned, because fail() goes back into pending_ to take the
  // entry.
  if (support::trim_unicode(text).empty()) {
    fail(id, mode, "No speech was heard.");
    return nlohmann::ordered_json();
  }
  emit_state(id, mode, State::Cleaning, std::nullopt);
  // The page that sent the text cleans it up from this reply.
  return payload;
}

// --- Insertion ---

Status Dictation::insert(const std::string& id, Mode mode, const std::string& text) {
  // Taking the entry makes the paste happen at most once: a repeated insert for the same id gets
  // the error and pastes nothing.
  auto pending = pending_.take(id);
  if (!pending) return std::move(pending).take_error();
  resume_voice(pending->resume_voice);
  // The heads-up strip goes before anything is pasted.
  heads_up_.ended(id);
  const Status outcome = insertion_.paste(pending->target, text);

  const std::string app_name = pending->target ? pending->target->name : std::string("the front app");
  // The record holds the length, not the text: five characters without a target give "pasted 5
  // characters into the front app".
  const std::string detail = outcome
                                 ? fmt::format("pasted {} characters into {}", support::count_chars(text), app_name)
                                 : fmt::format("paste into {} failed: {}", app_name, outcome.error());
  if (services_.record_paste) services_.record_paste(id, outcome.ok(), detail);
  if (outcome)
    emit_state(id, mode, State::Done, std::nullopt);
  else
    emit_state(id, mode, State::Error, outcome.error());
  return outcome;
}

void Dictation::fail(const std::string& id, Mode mode, std::string_view message) {
  // An unknown id skips only the resume. A message of 450 characters is cut to its first 300.
  if (auto pending = pending_.take(id)) resume_voice(pending->resume_voice);
  emit_state(id, mode, State::Error, std::string(support::take_chars(message, kFailMessageChars)));
}

// --- Around every step ---

void Dictation::emit_state(const std::string& id, Mode mode, State state, std::optional<std::string> message) {
  services_.emit(kStateEvent, state_payload(id, mode, state, message));
  switch (state) {
    case State::Listening:
      return heads_up_.listening(id);
    case State::Done:
    case State::Cancelled:
      return heads_up_.ended(id);
    case State::Error:
      return heads_up_.failed(id);
    case State::Transcribing:
    case State::Cleaning:
      return;
  }
}

void Dictation::resume_voice(bool flagged) {
  if (flagged && services_.resume_listening) (void)services_.resume_listening();
}

}  // namespace tessik::desktop::dictation
