// What the tools use of the computer besides its files: the blocking pool
// and the platform services. The runtime holds one set for every call; the
// product's set is built in composition/system_services.h, tests put their
// own doubles in it. A service left empty makes its tools answer
// that they are not available on this computer.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/clipboard.h"
#include "tools/script.h"

namespace tessik::support {
class BlockingPool;
class Clock;
}  // namespace tessik::support

namespace tessik::platform {
class Brightness;
class CalendarStore;
class MicAccess;
class SystemSettings;
class TimeZone;
}  // namespace tessik::platform

namespace tessik::permissions {
class PermissionProbe;
}

namespace tessik::platform {
class ScreenCapture;
class Workspace;
class InputSynthesis;
class Accessibility;
}  // namespace tessik::platform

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
  // The system's answer on the microphone, for the permissions and every
  // recording alike.
  std::shared_ptr<platform::MicAccess> mic_access{};

  // The screen, windows, input and accessibility tree.
  std::shared_ptr<platform::ScreenCapture> screen = nullptr;
  std::shared_ptr<platform::Workspace> workspace = nullptr;
  std::shared_ptr<platform::InputSynthesis> input = nullptr;
  std::shared_ptr<platform::Accessibility> accessibility = nullptr;
  // Where "open_app" looks for the installed applications' desktop entries.
  std::vector<std::filesystem::path> application_folders{};
};

}  // namespace tessik::tools
