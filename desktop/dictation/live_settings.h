// The dictation settings as they are now, the error of the last hotkey
// registration, and the hotkeys registered from them: one lock for the three,
// so a shortcut event sees the old hotkeys or the new ones, never half of
// them.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/dictation/mode.h"
#include "desktop/platform/shortcut.h"
#include "dictation/settings/dictation_settings.h"
#include "support/result.h"

namespace tessik::desktop::dictation {

using tessik::dictation::DictationSettings;

// The reply of both settings commands.
struct SettingsView {
  DictationSettings settings;
  std::optional<std::string> hotkey_error;
};
nlohmann::ordered_json to_json(const SettingsView& view);

class LiveSettings {
 public:
  // `hotkey_error`: why the file could not be used, shown until a hotkey
  // registration fails or the settings are set.
  LiveSettings(platform::GlobalShortcuts& shortcuts, std::filesystem::path path, DictationSettings settings,
               std::optional<std::string> hotkey_error);

  DictationSettings settings() const;
  SettingsView view() const;
  // Checks and saves `settings`, then keeps them; the hotkey error is
  // cleared for the registration that follows.
  Status save(const DictationSettings& settings);
  // Unregisters the current hotkeys and registers those of `settings`; the
  // error, also kept as the one to show.
  std::optional<std::string> register_hotkeys(const DictationSettings& settings);
  // The mode a registered hotkey begins; none for any other shortcut.
  std::optional<Mode> mode_of(const platform::Shortcut& shortcut) const;

 private:
  struct Registered {
    platform::Shortcut shortcut;
    Mode mode;
  };
  std::optional<std::string> register_locked(const DictationSettings& settings);

  platform::GlobalShortcuts& shortcuts_;
  const std::filesystem::path path_;

  mutable std::mutex mutex_;
  DictationSettings settings_;
  std::optional<std::string> hotkey_error_;
  std::vector<Registered> registered_;
};

}  // namespace tessik::desktop::dictation
