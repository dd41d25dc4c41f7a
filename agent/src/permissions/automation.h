// The Automation permission for one application, as macOS decides it for
// Apple events: the decision, and for an application that is not running,
// starting it hidden and asking again while it comes up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "permissions/permission_probe.h"
#include "support/result.h"

namespace tessik::permissions {

// The system calls behind the decision.
class AppleEvents {
 public:
  virtual ~AppleEvents() = default;
  struct Decision {
    bool described = true;  // false: the target could not be described; `code` is that OSErr
    std::int32_t code = 0;  // the decision's status
  };
  // Describes the application by bundle identifier and asks whether this
  // program may send it any Apple event; `ask` lets the system ask the user.
  virtual Decision determine(std::string_view bundle, bool ask) = 0;
  // "/usr/bin/open" "-g" "-j" "-b" {bundle}, waited for; true when it exited
  // with status 0.
  virtual bool launch_hidden(std::string_view bundle) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

inline constexpr std::int32_t kNotRunning = -600;
inline constexpr std::int32_t kWouldAsk = -1744;
inline constexpr std::int32_t kNotPermitted = -1743;

// The state and detail for one application; an error when the target cannot
// be described.
Result<AutomationState> automation_status_for(AppleEvents& events, std::string_view bundle, bool ask);

}  // namespace tessik::permissions
