// The system settings that the system_setting tool reads and changes, other
// than brightness (platform/brightness.h). Each operation is one step of the
// tool; its errors are whole sentences that the tool returns unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "support/awaitable.h"
#include "support/may_go_on.h"
#include "support/result.h"

namespace tessik::platform {

// Each setter asks `go_ahead` right before the setting is changed, on the
// thread that changes it: a stop ends the step with that error and nothing
// is changed. The tool passes its call's permit (a call stopped meanwhile
// changes nothing).
class SystemSettings {
 public:
  virtual ~SystemSettings() = default;
  // The output volume as the system reports it ("50").
  virtual support::awaitable<Result<std::string>> read_volume() = 0;
  // Sets the output volume to `level` (0 to 100) and gives the volume the
  // system reports afterwards.
  virtual support::awaitable<Result<std::string>> set_volume(std::uint8_t level, support::MayGoOn go_ahead) = 0;
  virtual support::awaitable<Result<bool>> read_dark_mode() = 0;
  virtual support::awaitable<Status> set_dark_mode(bool on, support::MayGoOn go_ahead) = 0;
  // Turns Do Not Disturb on or off. The tool's reply names the Shortcut
  // whichever way it was done: callers read that sentence.
  virtual support::awaitable<Status> set_do_not_disturb(bool on, support::MayGoOn go_ahead) = 0;
  virtual support::awaitable<Status> sleep_display(support::MayGoOn go_ahead) = 0;
};

}  // namespace tessik::platform
