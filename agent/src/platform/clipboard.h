// The system clipboard's text. On Linux the X11 CLIPBOARD selection; tests
// use their own implementation and need no display.
#pragma once

#include <optional>
#include <string>

#include "support/awaitable.h"
#include "support/result.h"

namespace tessik::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text as the owner gave it (bytes that may not be valid
  // UTF-8), or no value when the clipboard holds no text at all (empty, or
  // only a picture). Errors are whole sentences.
  virtual support::awaitable<Result<std::optional<std::string>>> read_text() = 0;
  // Puts this UTF-8 text on the clipboard; an empty text empties it.
  virtual support::awaitable<Status> write_text(std::string text) = 0;
};

}  // namespace tessik::platform
