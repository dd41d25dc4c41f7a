// The brightness of the main display, from 0 to 1. The calls block: callers
// run them on the blocking pool. Errors are whole sentences.
#pragma once

#include "support/result.h"

namespace tessik::platform {

class Brightness {
 public:
  virtual ~Brightness() = default;
  virtual Result<float> get() = 0;
  virtual Status set(float value) = 0;
};

}  // namespace tessik::platform
