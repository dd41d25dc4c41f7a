// Keyboard and mouse synthesis through the X server's XTest extension.
// Command is the left Control key and Control the right one (both Control
// to applications), Option is Alt. A character that no key of the layout
// types is typed through a spare key code mapped to it for the time of the
// call; the mapping is put back when the handle closes.
#pragma once

#include "platform/input_synthesis.h"
#include "platform/linux/x11_connection.h"

namespace tessik::platform {

class XTestInput final : public InputSynthesis {
 public:
  explicit XTestInput(x11::Options options = {}) : options_(std::move(options)) {}
  // "cannot open the X display {name}", "the X server does not offer XTest".
  Result<std::unique_ptr<InputHandle>> open() override;

 private:
  x11::Options options_;
};

}  // namespace tessik::platform
