// The process-wide dictation state and the operations on it: the live
// settings and hotkeys, the recording in progress, the finished recordings
// that wait for their text, and every step from a hotkey press to the pasted
// text. Each field has its own lock; events are emitted with none held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/dictation/mode.h"
#include "desktop/dictation/services.h"
#include "desktop/platform/shortcut.h"
#include "dictation/paste/target_app.h"
#include "dictation/recording/recording.h"
#include "dictation/settings/dictation_settings.h"

namespace tessik::desktop::dictation {

using tessik::dictation::DictationSettings;
using tessik::dictation::TargetApp;

// A pending dictation expires once this many whole seconds have passed.
inline constexpr std::uint64_t kPendingLifetimeSeconds = 120;
// Shorter recordings are taken for a slip of the finger.
inline constexpr std::uint64_t kShortestRecordingMs = 250;
// Failure messages sent by the pages are cut to this many characters.
inline constexpr std::size_t kFailMessageChars = 300;

inline constexpr std::string_view kStateEvent = "dictation:state";
inline constexpr std::string_view kLevelEvent = "dictation:level";
inline constexpr std::string_view kTranscriptEvent = "dictation:transcript";
inline constexpr std::string_view kAudioEvent = "dictation:audio";
inline constexpr std::string_view kSettingsEvent = "dictation:settings";

inline constexpr std::string_view kExpiredOrInserted = "this dictation has expired or was already inserted";

enum class State { Listening, Transcribing, Cleaning, Done, Error, Cancelled };
std::string_view text(State state);

// The recording in progress.
struct Active {
  std::string id;
  std::unique_ptr<tessik::dictation::Recording> recording;
  std::optional<TargetApp> target;
  std::shared_ptr<std::atomic<bool>> stop;  // ends the level meter
  Mode mode = Mode::Dictate;
  bool resume_voice = false;  // beginning it paused voice listening
  // Last, so it goes first: its thread ends before the recording it reads.
  std::unique_ptr<MeterThread> meter;
};

// A finished recording waiting for its text.
struct Pending {
  std::optional<TargetApp> target;
  std::optional<std::string> selection;
  std::optional<std::vector<float>> samples;  // none once handed to a recognizer
  std::uint64_t created_ms = 0;               // monotonic
  std::uint64_t duration_ms = 0;
  Mode mode = Mode::Dictate;
  bool resume_voice = false;
  bool truncated = false;
};

// The reply of both settings commands.
struct SettingsView {
  DictationSettings settings;
  std::optional<std::string> hotkey_error;
};
nlohmann::ordered_json to_json(const SettingsView& view);

class Dictation {
 public:
  Dictation(Services services, std::filesystem::path settings_path, DictationSettings settings,
            std::optional<std::string> hotkey_error);
  // Ends a recording still running: its level meter is stopped and waited
  // for, its microphone closed.
  ~Dictation();

  const Services& services() const { return services_; }

  // --- Hotkeys and settings ---
  // Unregisters the current dictation hotkeys and registers those of
  // `settings`; the error to show, if any.
  std::optional<std::string> register_hotkeys(const DictationSettings& settings);
  // Queues the begin or end of a dictation for a registered hotkey; false
  // for any other shortcut.
  bool on_shortcut(const platform::Shortcut& shortcut, platform::KeyState state);
  // Whether a dictation hotkey now takes this combination.
  bool takes(const platform::Shortcut& shortcut) const;
  SettingsView settings_view() const;
  void set_hotkey_error(std::optional<std::string> error);
  Result<SettingsView> set_settings(const DictationSettings& settings);
  DictationSettings settings() const;

  // --- One dictation ---
  Status begin(Mode mode);
  void end();
  // Ends the recording in progress, and stops a text being typed.
  void cancel();
  // The page gives up on a dictation: its pending record goes, "error" is
  // emitted whatever the id.
  void fail(const std::string& id, Mode mode, std::string_view message);

  // --- Transcription ---
  void transcribe_pending(const std::string& id, bool whisper);
  Status cloud_transcript(const std::string& id, const std::string& text, std::uint64_t stt_ms);

  // --- Insertion ---
  // Takes the pending dictation and pastes; blocks. Fails with the sentence
  // that is also emitted as "error".
  Status insert(const std::string& id, Mode mode, const std::string& text);

  // Takes a pending dictation out for good, dropping expired ones first.
  Result<Pending> take_pending(const std::string& id);
  void emit_state(const std::string& id, Mode mode, State state, std::optional<std::string> message);

  // For tests: how many dictations wait for their text.
  std::size_t pending_count() const;
  bool recording() const;

 private:
  struct Registered {
    platform::Shortcut shortcut;
    Mode mode;
  };
  struct Expired {
    std::string id;
    bool resume_voice;
  };

  void hide_hud(bool delayed);
  void resume_voice(bool flagged);
  void store_pending(const std::string& id, Pending pending);
  std::vector<Expired> drop_expired_locked();
  void after_expiry(const std::vector<Expired>& expired);
  bool meter_pass(const std::string& id, const std::shared_ptr<std::atomic<bool>>& stop);
  std::string new_id() const;

  Services services_;
  const std::filesystem::path settings_path_;

  mutable std::mutex settings_mutex_;
  DictationSettings settings_;
  mutable std::mutex hotkey_error_mutex_;
  std::optional<std::string> hotkey_error_;
  mutable std::mutex registered_mutex_;
  std::vector<Registered> registered_;

  mutable std::mutex active_mutex_;
  std::optional<Active> active_;
  // Begins between their check and their store, and whether a release came
  // meanwhile: the release then ends the recording that begin stores.
  int beginning_ = 0;
  bool release_waiting_ = false;

  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, Pending> pending_;

  // Set to stop the text being typed now, if any.
  std::mutex typing_mutex_;
  std::shared_ptr<std::atomic<bool>> typing_cancelled_;

  // Which dictation the heads-up window shows, so a late hide never hides
  // a newer one.
  std::mutex hud_mutex_;
  std::uint64_t hud_generation_ = 0;
  std::string hud_owner_;
};

}  // namespace tessik::desktop::dictation
