// Dictation hotkey texts ("Control+Alt+Space", "shift + alt + k") read into
// shortcuts, and the key names they may use: the W3C key codes ("KeyA",
// "Digit1", "ArrowUp") and their short forms, with the X key symbol of each.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/platform/shortcut.h"
#include "support/result.h"

namespace tessik::desktop::dictation {

// Reads one hotkey text. The error names the settings field and quotes the
// text as given: `holdHotkey "Control+" is not a valid shortcut: ...`. The
// kill switch's combination is refused too, so the kill switch always
// answers.
Result<platform::Shortcut> parse_hotkey(std::string_view text, std::string_view field);

// The W3C key code that a key name in a hotkey stands for ("a" and "KeyA"
// give "KeyA", "Esc" gives "Escape"), in any letter case.
std::optional<std::string_view> key_code(std::string_view name);

// The X key symbol name of a W3C key code ("KeyA" gives "a", "PageUp"
// gives "Prior"); none for a code outside the table.
std::optional<std::string_view> x_keysym_name(std::string_view code);

}  // namespace tessik::desktop::dictation
