// Starting the application when the user logs in.
#pragma once

#include "support/result.h"

namespace tessik::desktop::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace tessik::desktop::platform
