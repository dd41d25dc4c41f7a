/*
 * Keeps the settings, the hotkey error and the registered hotkeys behind one mutex. A change takes
 * two calls: save() checks, writes and adopts the settings, then register_hotkeys() swaps the
 * shortcuts and records a failure. mode_of() answers shortcut events from what was really
 * registered, not from the settings.
 */
#include "desktop/dictation/live_settings.h"

#include <fmt/format.h>

#include "desktop/dictation/hotkey_text.h"

namespace tessik::desktop::dictation {

nlohmann::ordered_json to_json(const SettingsView& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["settings"] = tessik::dictation::to_json(view.settings);
  // No error is written as null, so the key is present either way.
  out["hotkeyError"] = view.hotkey_error ? nlohmann::ordered_json(*view.hotkey_error) : nlohmann::ordered_json();
  return out;
}

LiveSettings::LiveSettings(platform::GlobalShortcuts& shortcuts, std::filesystem::path path,
                           DictationSettings settings, std::optional<std::string> hotkey_error)
    : shortcuts_(shortcuts),
      path_(std::move(path)),
      settings_(std::move(settings)),
      hotkey_error_(std::move(hotkey_error)) {}

DictationSettings LiveSettings::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

SettingsView LiveSettings::view() const {
  std::lock_guard lock(mutex_);
  return {settings_, hotkey_error_};
}

Status LiveSettings::save(const DictationSettings& settings) {
  TESSIK_TRY(settings.validate());
  // With dictation off the texts are kept unread until it is switched on.
  if (settings.enabled) {
    TESSIK_TRY(parse_hotkey(settings.hold_hotkey, "holdHotkey"));
    TESSIK_TRY(parse_hotkey(settings.command_hotkey, "commandHotkey"));
  }
  // Written before memory changes: a failed write returns here with the old settings and error
  // still in force.
  TESSIK_TRY(tessik::dictation::save_dictation_settings(path_, settings));
  std::lock_guard lock(mutex_);
  settings_ = settings;
  hotkey_error_.reset();
  return {};
}

std::optional<std::string> LiveSettings::register_hotkeys(const DictationSettings& settings) {
  std::lock_guard lock(mutex_);
  // The lock is held through the system calls and is not recursive, so registering must not call
  // back into this object on the same thread.
  auto error = register_locked(settings);
  if (error) hotkey_error_ = error;
  return error;
}

std::optional<std::string> LiveSettings::register_locked(const DictationSettings& settings) {
  // Old hotkeys go first, even when dictation is now off, so a key kept in the new settings can be
  // registered again.
  for (const auto& r : registered_) shortcuts_.unregister_shortcut(r.shortcut);
  registered_.clear();
  if (!settings.enabled) return std::nullopt;
  auto hold = parse_hotkey(settings.hold_hotkey, "holdHotkey");
  if (!hold) return hold.error();
  // Both texts are parsed before either is registered: an unreadable command hotkey leaves none
  // active.
  auto command = parse_hotkey(settings.command_hotkey, "commandHotkey");
  if (!command) return command.error();
  if (auto registered = shortcuts_.register_shortcut(*hold); !registered)
    return fmt::format("could not register {}: {}", platform::text(*hold), registered.error());
  // Recorded at once, so if the command hotkey then fails, the hold hotkey still works and the
  // next call can unregister it.
  registered_.push_back({*hold, Mode::Dictate});
  if (auto registered = shortcuts_.register_shortcut(*command); !registered)
    return fmt::format("could not register {}: {}", platform::text(*command), registered.error());
  registered_.push_back({*command, Mode::Command});
  return std::nullopt;
}

std::optional<Mode> LiveSettings::mode_of(const platform::Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : registered_)
    if (r.shortcut == shortcut) return r.mode;
  return std::nullopt;
}

}  // namespace tessik::desktop::dictation
