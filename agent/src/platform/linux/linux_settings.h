// The system settings on Linux: the volume of the sound server's default
// output, dark mode and Do Not Disturb in GNOME's settings, display sleep and
// backlight through the X server. A setting this computer does not have goes
// to the fallback (the macOS route, whose programs are missing here, so the
// user gets its "could not start …" or "does not provide" sentence rather
// than a pretended success).
#pragma once

#include <memory>

#include "platform/brightness.h"
#include "platform/desktop_preferences.h"
#include "platform/display_power.h"
#include "platform/sound_volume.h"
#include "platform/system_settings.h"

namespace tessik::support {
class BlockingPool;
}

namespace tessik::platform {

// What the settings ask: the sound server, the desktop's preferences and
// the displays.
struct LinuxSettingsParts {
  std::shared_ptr<SoundVolume> volume;
  std::shared_ptr<DesktopPreferences> preferences;
  std::shared_ptr<DisplayPower> displays;
};

class LinuxSettings final : public SystemSettings {
 public:
  // `pool` outlives the settings; the blocking system calls run there.
  LinuxSettings(support::BlockingPool& pool, LinuxSettingsParts parts, std::shared_ptr<SystemSettings> fallback);

  support::awaitable<Result<std::string>> read_volume() override;
  support::awaitable<Result<std::string>> set_volume(std::uint8_t level, support::MayGoOn go_ahead) override;
  support::awaitable<Result<bool>> read_dark_mode() override;
  support::awaitable<Status> set_dark_mode(bool on, support::MayGoOn go_ahead) override;
  support::awaitable<Status> set_do_not_disturb(bool on, support::MayGoOn go_ahead) override;
  support::awaitable<Status> sleep_display(support::MayGoOn go_ahead) override;

 private:
  support::BlockingPool& pool_;
  LinuxSettingsParts parts_;
  std::shared_ptr<SystemSettings> fallback_;
};

// The backlight of the displays, else the fallback's answer.
class LinuxBrightness final : public Brightness {
 public:
  LinuxBrightness(std::shared_ptr<DisplayPower> displays, std::unique_ptr<Brightness> fallback)
      : displays_(std::move(displays)), fallback_(std::move(fallback)) {}
  Result<float> get() override;
  Status set(float value) override;

 private:
  std::shared_ptr<DisplayPower> displays_;
  std::unique_ptr<Brightness> fallback_;
};

}  // namespace tessik::platform
