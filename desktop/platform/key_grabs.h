// Global shortcuts on an X11 display, apart from the display itself: which
// key grabs a shortcut needs, how many users hold each one, and which key
// events become shortcut events.
//
// The X server matches a passive key grab on the exact modifier state, so a
// shortcut is grabbed once for every combination of the lock keys (Caps,
// Num and Scroll Lock) the user might have on. Key auto-repeat sends further
// presses while a key is held; only the first one counts, and each press is
// paired with exactly one release, whatever modifiers are let go first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/platform/shortcut.h"
#include "support/result.h"

namespace tessik::desktop::platform {

// X11 core protocol modifier bits.
namespace x11_mask {
inline constexpr unsigned kShift = 1 << 0;
inline constexpr unsigned kLock = 1 << 1;
inline constexpr unsigned kControl = 1 << 2;
inline constexpr unsigned kMod1 = 1 << 3;  // Alt
inline constexpr unsigned kMod4 = 1 << 6;  // Super
inline constexpr unsigned kAllModifiers = 0xff;
}  // namespace x11_mask

// The display side: one passive grab of one key code with one exact
// modifier mask.
class KeyGrabber {
 public:
  virtual ~KeyGrabber() = default;
  // Fails with a sentence when another program holds the combination.
  virtual Status grab(unsigned keycode, unsigned mask) = 0;
  virtual void ungrab(unsigned keycode, unsigned mask) = 0;
};

struct ShortcutEvent {
  Shortcut shortcut;
  KeyState state;
};

class KeyGrabs {
 public:
  // `lock_masks`: the modifier bits of Caps, Num and Scroll Lock on this
  // display (0 for a lock key that is not mapped). `keycode_of` maps a key
  // name to its key code, none for a key the keyboard lacks.
  KeyGrabs(KeyGrabber& grabber, std::vector<unsigned> lock_masks,
           std::function<std::optional<unsigned>(std::string_view key)> keycode_of);

  Status add(const Shortcut& shortcut);
  void remove(const Shortcut& shortcut);
  bool contains(const Shortcut& shortcut) const;

  // A key event from the display (its key code and modifier state); gives
  // the shortcut event to deliver, if any.
  std::optional<ShortcutEvent> on_key(unsigned keycode, unsigned state, bool press);

  // Every mask a shortcut with `modifiers` is grabbed with.
  std::vector<unsigned> grab_masks(unsigned modifiers) const;

 private:
  struct Entry {
    unsigned keycode = 0;
    unsigned mask = 0;
    int count = 0;
  };

  KeyGrabber& grabber_;
  std::vector<unsigned> lock_masks_;
  unsigned all_locks_ = 0;
  std::function<std::optional<unsigned>(std::string_view)> keycode_of_;
  std::map<Shortcut, Entry> entries_;
  std::map<unsigned, Shortcut> held_;  // key code -> the shortcut whose press is not yet released
};

// The X11 modifier mask of a shortcut's modifiers.
unsigned x11_modifiers(std::uint8_t modifiers);

}  // namespace tessik::desktop::platform
