// Keyboard and mouse synthesis: keys by name, one-character keys, Unicode
// text, absolute pointer moves and left clicks. XTest on Linux
// (platform/linux/xtest_input.h); tests record what would be sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "support/result.h"

namespace tessik::platform {

// The modifiers, then the named keys, then F1 to F12 in order.
enum class NamedKey {
  Command,
  Control,
  Option,
  Shift,
  Return,
  Tab,
  Space,
  Escape,
  Delete,  // deletes backwards
  ForwardDelete,
  UpArrow,
  DownArrow,
  LeftArrow,
  RightArrow,
  Home,
  End,
  PageUp,
  PageDown,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// A named key, or the key that types this character.
using Key = std::variant<NamedKey, char32_t>;

// One open connection to the synthesis. Closing it releases every key that
// is still held down, so no key stays pressed whatever path a caller takes.
class InputHandle {
 public:
  virtual ~InputHandle() = default;
  virtual Status press(const Key& key) = 0;
  virtual Status release(const Key& key) = 0;
  // Press and release.
  virtual Status click(const Key& key) = 0;
  // Types the UTF-8 text character by character; `stop` is looked at
  // between characters, and a stop ends it with an error.
  virtual Status type_text(std::string_view text, const std::atomic<bool>& stop) = 0;
  // Moves the pointer to a global point, in points.
  virtual Status move_to(std::int32_t x, std::int32_t y) = 0;
  virtual Status click_left() = 0;
};

class InputSynthesis {
 public:
  virtual ~InputSynthesis() = default;
  // The error is the library's own text.
  virtual Result<std::unique_ptr<InputHandle>> open() = 0;
};

}  // namespace tessik::platform
