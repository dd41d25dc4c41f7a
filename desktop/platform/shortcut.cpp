/*
 * Writes a shortcut as text, testing modifier bits in a fixed order, so equal shortcuts always
 * read the same.
 */
#include "desktop/platform/shortcut.h"

namespace tessik::desktop::platform {

std::string text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & kShift) out += "shift+";
  if (shortcut.modifiers & kControl) out += "control+";
  if (shortcut.modifiers & kAlt) out += "alt+";
  if (shortcut.modifiers & kSuper) out += "super+";
  out += shortcut.key;
  return out;
}

}  // namespace tessik::desktop::platform
