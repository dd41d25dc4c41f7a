// The key names a shortcut may use: the W3C key codes ("KeyA", "Digit1",
// "ArrowUp") and their short forms, with the X key symbol of each.
#pragma once

#include <optional>
#include <string_view>

namespace tessik::desktop::platform {

// The W3C key code that a key name stands for ("a" and "KeyA" give "KeyA",
// "Esc" gives "Escape"), in any letter case.
std::optional<std::string_view> key_code(std::string_view name);

// The X key symbol name of a W3C key code ("KeyA" gives "a", "PageUp"
// gives "Prior"); none for a code outside the table.
std::optional<std::string_view> x_keysym_name(std::string_view code);

// Whether two key or modifier names are the same, ASCII letter case aside.
bool same_key_name(std::string_view a, std::string_view b);

}  // namespace tessik::desktop::platform
