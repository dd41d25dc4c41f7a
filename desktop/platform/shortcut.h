// A global keyboard shortcut: an exact set of modifiers and one key.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "support/result.h"

namespace tessik::desktop::platform {

// Command (⌘) is Control on this platform; Super stays available for
// shortcuts that name it.
enum Modifier : std::uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string key;             // the key's name: "Space", "Escape", "A", "F5"

  auto operator<=>(const Shortcut&) const = default;
};

enum class KeyState { Pressed, Released };

// "shift+control+Space": each modifier present, in the order shift, control,
// alt, super, then the key's name.
std::string text(const Shortcut& shortcut);

// Registers shortcuts with the desktop; the events of every registered
// shortcut reach the one handler given to the implementation.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Registering a shortcut that is already registered counts it again;
  // it stays registered until each registration is released.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  virtual void unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

}  // namespace tessik::desktop::platform
