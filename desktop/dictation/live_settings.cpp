// The live settings and the dictation hotkeys registered from them.
#include <fmt/format.h>

#include "desktop/dictation/dictation.h"
#include "desktop/dictation/hotkey_text.h"

namespace tessik::desktop::dictation {

std::optional<std::string> Dictation::register_hotkeys(const DictationSettings& settings) {
  // Held for the whole rebuild, so a shortcut event sees the old list or the
  // new one, never half of it.
  std::lock_guard lock(registered_mutex_);
  for (const auto& r : registered_) services_.shortcuts->unregister_shortcut(r.shortcut);
  registered_.clear();
  if (!settings.enabled) return std::nullopt;
  auto hold = parse_hotkey(settings.hold_hotkey, "holdHotkey");
  if (!hold) return hold.error();
  auto command = parse_hotkey(settings.command_hotkey, "commandHotkey");
  if (!command) return command.error();
  if (auto registered = services_.shortcuts->register_shortcut(*hold); !registered)
    return fmt::format("could not register {}: {}", platform::text(*hold), registered.error());
  registered_.push_back({*hold, Mode::Dictate});
  if (auto registered = services_.shortcuts->register_shortcut(*command); !registered)
    return fmt::format("could not register {}: {}", platform::text(*command), registered.error());
  registered_.push_back({*command, Mode::Command});
  return std::nullopt;
}

bool Dictation::takes(const platform::Shortcut& shortcut) const {
  std::lock_guard lock(registered_mutex_);
  for (const auto& r : registered_)
    if (r.shortcut == shortcut) return true;
  return false;
}

DictationSettings Dictation::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void Dictation::set_hotkey_error(std::optional<std::string> error) {
  std::lock_guard lock(hotkey_error_mutex_);
  hotkey_error_ = std::move(error);
}

SettingsView Dictation::settings_view() const {
  std::lock_guard settings_lock(settings_mutex_);
  std::lock_guard error_lock(hotkey_error_mutex_);
  return {settings_, hotkey_error_};
}

Result<SettingsView> Dictation::set_settings(const DictationSettings& settings) {
  TESSIK_TRY(settings.validate());
  // With dictation off the texts are kept unread until it is switched on.
  if (settings.enabled) {
    TESSIK_TRY(parse_hotkey(settings.hold_hotkey, "holdHotkey"));
    TESSIK_TRY(parse_hotkey(settings.command_hotkey, "commandHotkey"));
  }
  TESSIK_TRY(tessik::dictation::save_dictation_settings(settings_path_, settings));
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = settings;
  }
  services_.emit(kSettingsEvent, tessik::dictation::to_json(settings));
  set_hotkey_error(register_hotkeys(settings));
  return settings_view();
}

}  // namespace tessik::desktop::dictation
