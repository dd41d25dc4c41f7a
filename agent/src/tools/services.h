// What the tools use of the computer besides its files: the blocking pool
// and the platform services. The runtime holds one set for every call; tests
// put their own doubles in it.
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "tools/script.h"

namespace tessik::support {
class BlockingPool;
class Clock;
}  // namespace tessik::support

namespace tessik::platform {
class Brightness;
class CalendarStore;
class SystemSettings;
class TimeZone;
}  // namespace tessik::platform

namespace tessik::permissions {
class PermissionProbe;
}

namespace tessik::tools {

struct Services {
  // Where blocking work runs; it outlives every call made with it.
  support::BlockingPool& pool;
  std::shared_ptr<platform::Clipboard> clipboard;

  // Scripts, system settings, personal data and the privacy permissions. A
  // tool whose service is missing answers that it is not available.
  script::ScriptOptions scripts{};
  std::shared_ptr<platform::SystemSettings> settings{};
  std::shared_ptr<platform::Brightness> brightness{};
  std::shared_ptr<platform::CalendarStore> calendar{};
  std::shared_ptr<const platform::TimeZone> time_zone{};
  std::shared_ptr<const support::Clock> clock{};
  std::shared_ptr<permissions::PermissionProbe> permissions{};
};

// The services of this computer: the X11 clipboard through xclip; the
// settings through the sound server, GNOME's settings and the X server, with
// the macOS route behind them; no EventKit; the permissions as X11 has them.
Services system_services(support::BlockingPool& pool);

}  // namespace tessik::tools
