// The application's windows, found by their labels ("main", "hud",
// "assistant", "pointer", "walkthrough").
#pragma once

#include <string_view>

#include "support/result.h"

namespace tessik::desktop::platform {

class Windows {
 public:
  virtual ~Windows() = default;
  // Each fails with a sentence when no window has the label.
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  // Gives the window keyboard focus (and raises it).
  virtual Status focus(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
};

}  // namespace tessik::desktop::platform
