#include "desktop/dictation/init.h"

#include "desktop/app/app.h"
#include "desktop/dictation/app_services.h"
#include "desktop/dictation/dictation.h"

namespace tessik::desktop::dictation {

Status init(App& app) {
  auto folder = TESSIK_TRY(app.config_folder());
  const auto path = folder / tessik::dictation::kSettingsFileName;
  DictationSettings settings;
  std::optional<std::string> hotkey_error;
  if (auto loaded = tessik::dictation::load_dictation_settings(path))
    settings = std::move(*loaded);
  else
    hotkey_error = loaded.error();
  // Kept before the hotkeys are registered: their events find it here.
  app.managed.dictation = std::make_shared<Dictation>(app_services(app), path, settings, hotkey_error);
  // A registration error replaces the file's; a success leaves it shown.
  (void)app.managed.dictation->register_hotkeys(settings);
  return {};
}

bool on_shortcut(App& app, const platform::Shortcut& shortcut, platform::KeyState state) {
  if (!app.managed.dictation) return false;
  return app.managed.dictation->on_shortcut(shortcut, state);
}

}  // namespace tessik::desktop::dictation
