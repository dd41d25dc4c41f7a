// The keyboard as the X server's XKB extension has it: its state (the
// layout group in force, the modifiers of keys held, latched and locked)
// and which key gives a symbol in that state, read as a client reads the
// key (its level for the group and modifiers, and Caps Lock's change of case
// where the key leaves Lock to the client). Synthesized keys go through the
// same state as the person's own: a layout switched, Caps Lock or a level
// lock changes what a key types, and a latched or locked Control turns it
// into a shortcut.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/xlib.h"

namespace tessik::platform::x11 {

struct KeyboardState {
  int group = 0;          // the layout group in force, from 0
  unsigned mods = 0;      // the modifiers a key event carries now
  unsigned latched = 0;   // modifiers latched (StickyKeys: pressed once)
  unsigned locked = 0;    // modifiers locked (Caps Lock, StickyKeys: pressed twice, XKB locks)
  int latched_group = 0;  // a group switch latched
};

// The state now; ask it under a server grab when it must still hold as the
// next key goes down.
KeyboardState keyboard_state(Display* display);

// A key, pressed alone or with Shift.
struct KeyChoice {
  KeyCode code = 0;
  bool shifted = false;
};

class XkbKeys {
 public:
  // Reads the keyboard's map; without XKB every lookup finds nothing.
  explicit XkbKeys(Display* display);
  ~XkbKeys();
  XkbKeys(const XkbKeys&) = delete;
  XkbKeys& operator=(const XkbKeys&) = delete;

  // Reads the keys' symbols again, after a mapping changed.
  void reread();

  // The key that types `sym` in `state`, as a client reads it whatever it
  // does with Caps Lock: pressed alone, else with Shift. None when no key
  // of the map gives it.
  std::optional<KeyChoice> typing_key(KeySym sym, const KeyboardState& state) const;
  // Whether the key still types `sym` in `state` (the state may have moved
  // since the key was chosen).
  bool types(const KeyChoice& key, KeySym sym, const KeyboardState& state) const;
  // The key a person presses for `sym` in a shortcut: the one whose first
  // level gives it in the group in force (Shift, Caps Lock and level locks
  // leave a shortcut's key as it is).
  std::optional<KeyCode> shortcut_key(KeySym sym, int group) const;

  // The modifiers a modifier key's symbol sets (0 when none does).
  unsigned mask_of(KeySym modifier) const;
  // The modifiers that make a key a shortcut: Control, Alt, Meta, Super,
  // Hyper.
  unsigned shortcut_mask() const;
  // "Ctrl", "Alt and Super": the modifiers of a mask, as a person names them.
  std::string names(unsigned mask) const;

 private:
  // What a client reads for the key with these modifiers in this group;
  // `case_kept`: whether that holds for a client that changes the case
  // under Caps Lock and one that does not.
  KeySym reads_as(KeyCode code, unsigned mods, int group, bool& case_kept) const;

  Display* display_;
  XkbDescPtr map_ = nullptr;
};

}  // namespace tessik::platform::x11
