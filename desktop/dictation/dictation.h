// Dictation in this process: from a hotkey's press to the text pasted where
// it was spoken. The state has four owners, each with its own lock, and this
// class takes a dictation through them: the live settings and hotkeys
// (live_settings.h), the recording in progress (capture.h), the recordings
// that wait for their text (pending_dictations.h) and the paste
// (insertion.h); the heads-up strip follows along (heads_up.h). Events are
// emitted with no lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/dictation/capture.h"
#include "desktop/dictation/events.h"
#include "desktop/dictation/heads_up.h"
#include "desktop/dictation/insertion.h"
#include "desktop/dictation/live_settings.h"
#include "desktop/dictation/mode.h"
#include "desktop/dictation/pending_dictations.h"
#include "desktop/dictation/services.h"

namespace tessik::desktop::dictation {

// Shorter recordings are taken for a slip of the finger.
inline constexpr std::uint64_t kShortestRecordingMs = 250;
// Failure messages sent by the pages are cut to this many characters.
inline constexpr std::size_t kFailMessageChars = 300;

class Dictation {
 public:
  Dictation(Services services, std::filesystem::path settings_path, DictationSettings settings,
            std::optional<std::string> hotkey_error);

  // --- Settings and hotkeys ---
  DictationSettings settings() const;
  SettingsView settings_view() const;
  // Checks, saves and applies; announces them and registers their hotkeys.
  Result<SettingsView> set_settings(const DictationSettings& settings);
  // Registers the hotkeys of `settings` in place of the current ones; the
  // error, if any, is also kept as the one to show.
  std::optional<std::string> register_hotkeys(const DictationSettings& settings);
  // Queues the begin or end of a dictation for a registered hotkey; false
  // for any other shortcut.
  bool on_shortcut(const platform::Shortcut& shortcut, platform::KeyState state);
  bool takes(const platform::Shortcut& shortcut) const;

  // --- One dictation: listening, transcribing, cleaning, then done ---
  // Opens the microphone and begins listening; blocks.
  Status begin(Mode mode);
  // Ends the recording and hands it to transcription.
  void end();
  // Ends the recording in progress, and stops a text being typed.
  void cancel();
  // On this computer; nothing for an id gone or already being recognized.
  void transcribe_pending(const std::string& id, bool whisper);
  // The cloud's text: the transcript payload for the page to clean up, or
  // null when no speech was heard (the dictation then fails).
  Result<nlohmann::ordered_json> cloud_transcript(const std::string& id, const std::string& text,
                                                  std::uint64_t stt_ms);
  // Takes the pending dictation and pastes; blocks. Fails with the sentence
  // that is also emitted as "error".
  Status insert(const std::string& id, Mode mode, const std::string& text);
  // The page gives up: the pending dictation goes, "error" is emitted
  // whatever the id.
  void fail(const std::string& id, Mode mode, std::string_view message);

  // For tests.
  std::size_t pending_count() const { return pending_.size(); }
  bool recording() const { return capture_.recording(); }

 private:
  void emit_state(const std::string& id, Mode mode, State state, std::optional<std::string> message);
  void resume_voice(bool flagged);
  bool meter_pass(const std::string& id, const std::shared_ptr<std::atomic<bool>>& stop);

  // First, so it outlives every piece that calls out through it.
  Services services_;
  HeadsUp heads_up_;
  LiveSettings settings_;
  PendingDictations pending_;
  Insertion insertion_;
  // Last, so it goes first: a meter still running calls back into this.
  Capture capture_;
};

}  // namespace tessik::desktop::dictation
