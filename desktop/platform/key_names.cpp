/*
 * Translates key names in two steps that share the same tables. `key_code` first reduces whatever
 * spelling a shortcut uses to one canonical code, ignoring letter case; `x_keysym_name` then takes
 * that code, compared exactly, to the X key symbol. Letters, digits and function keys come from
 * their own arrays and the remaining keys from a table of rows. Both return views of constants
 * that live as long as the program, so callers need not copy them.
 */
#include "desktop/platform/key_names.h"

#include <array>

namespace tessik::desktop::platform {

namespace {

// A row may leave aliases out; unfilled slots are empty views, which the lookup has to skip.
struct KeyRow {
  std::string_view code;    // W3C KeyboardEvent code, the canonical name
  std::string_view keysym;  // X key symbol name
  std::array<std::string_view, 3> aliases{};
};

// Letters, digits and function keys are added by `key_code` itself.
constexpr KeyRow kKeys[] = {
    {"Backquote", "grave", {"`"}},
    {"Backslash", "backslash", {"\\"}},
    {"BracketLeft", "bracketleft", {"["}},
    {"BracketRight", "bracketright", {"]"}},
    {"Comma", "comma", {","}},
    {"Minus", "minus", {"-"}},
    {"Period", "period", {"."}},
    {"Quote", "apostrophe", {"'"}},
    {"Semicolon", "semicolon", {";"}},
    {"Slash", "slash", {"/"}},
    {"Equal", "equal", {"="}},
    {"Space", "space"},
    {"Tab", "Tab"},
    {"Enter", "Return"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Escape", "Escape", {"Esc"}},
    {"CapsLock", "Caps_Lock"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Prior"},
    {"PageDown", "Next"},
    {"ArrowUp", "Up", {"Up"}},
    {"ArrowDown", "Down", {"Down"}},
    {"ArrowLeft", "Left", {"Left"}},
    {"ArrowRight", "Right", {"Right"}},
    {"PrintScreen", "Print"},
    {"ScrollLock", "Scroll_Lock"},
    {"Pause", "Pause", {"PauseBreak"}},
    {"NumLock", "Num_Lock"},
    {"Numpad0", "KP_0", {"Num0"}},
    {"Numpad1", "KP_1", {"Num1"}},
    {"Numpad2", "KP_2", {"Num2"}},
    {"Numpad3", "KP_3", {"Num3"}},
    {"Numpad4", "KP_4", {"Num4"}},
    {"Numpad5", "KP_5", {"Num5"}},
    {"Numpad6", "KP_6", {"Num6"}},
    {"Numpad7", "KP_7", {"Num7"}},
    {"Numpad8", "KP_8", {"Num8"}},
    {"Numpad9", "KP_9", {"Num9"}},
    {"NumpadAdd", "KP_Add", {"NumAdd", "NumPlus", "NumpadPlus"}},
    {"NumpadDecimal", "KP_Decimal", {"NumDecimal"}},
    {"NumpadDivide", "KP_Divide", {"NumDivide"}},
    {"NumpadEnter", "KP_Enter", {"NumEnter"}},
    {"NumpadEqual", "KP_Equal", {"NumEqual"}},
    {"NumpadMultiply", "KP_Multiply", {"NumMultiply"}},
    {"NumpadSubtract", "KP_Subtract", {"NumSubtract"}},
    {"AudioVolumeUp", "XF86AudioRaiseVolume", {"VolumeUp"}},
    {"AudioVolumeDown", "XF86AudioLowerVolume", {"VolumeDown"}},
    {"AudioVolumeMute", "XF86AudioMute", {"VolumeMute"}},
    {"MediaPlay", "XF86AudioPlay"},
    {"MediaPause", "XF86AudioPause"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaStop", "XF86AudioStop"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev", {"MediaTrackPrev"}},
};

// Paired with `kLetterSyms` by position: index 0 is "KeyA" and "a". Both arrays must keep the same
// length and order, since the loops take their bound from the codes alone.
constexpr std::string_view kLetterCodes[] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
                                             "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
                                             "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::string_view kLetterSyms[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                            "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
// Paired with `kDigitSyms` by position in the same way, so index 1 is "Digit1" and "1".
constexpr std::string_view kDigitCodes[] = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                            "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
constexpr std::string_view kDigitSyms[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
// These names serve both as W3C codes and as X key symbol names, so no second array is needed.
constexpr std::string_view kFunctionCodes[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                               "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                               "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

}  // namespace

bool same_key_name(std::string_view a, std::string_view b) {
  // Equal lengths are what make indexing `b` with positions of `a` valid below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, independent of the locale; other bytes, including those of UTF-8 text,
    // must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Tries letters, digits, function keys and then the table, and the first match wins. Whatever the
// spelling, the result is the table's own, so "esc" and "ESCAPE" both give "Escape".
std::optional<std::string_view> key_code(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kLetterCodes); ++i)
    if (same_key_name(name, kLetterCodes[i]) || same_key_name(name, kLetterSyms[i])) return kLetterCodes[i];
  // A bare "1" means the digit row here; the keypad key has to be asked for as "Num1" or
  // "Numpad1".
  for (std::size_t i = 0; i < std::size(kDigitCodes); ++i)
    if (same_key_name(name, kDigitCodes[i]) || name == kDigitSyms[i]) return kDigitCodes[i];
  for (std::string_view code : kFunctionCodes)
    if (same_key_name(name, code)) return code;
  for (const auto& row : kKeys) {
    if (same_key_name(name, row.code)) return row.code;
    // Without the empty check, an empty name would match the unfilled second alias of the first
    // row and come back as "Backquote".
    for (std::string_view alias : row.aliases)
      if (!alias.empty() && same_key_name(name, alias)) return row.code;
  }
  return std::nullopt;
}

// Expects a code as `key_code` returns it: "keya" or "Esc" finds nothing here.
std::optional<std::string_view> x_keysym_name(std::string_view code) {
  for (std::size_t i = 0; i < std::size(kLetterCodes); ++i)
    if (code == kLetterCodes[i]) return kLetterSyms[i];
  for (std::size_t i = 0; i < std::size(kDigitCodes); ++i)
    if (code == kDigitCodes[i]) return kDigitSyms[i];
  for (std::string_view f : kFunctionCodes)
    if (code == f) return f;
  // The mapping cannot be reversed for every key: "MediaPlay" and "MediaPlayPause" both give
  // "XF86AudioPlay".
  for (const auto& row : kKeys)
    if (code == row.code) return row.keysym;
  return std::nullopt;
}

}  // namespace tessik::desktop::platform
