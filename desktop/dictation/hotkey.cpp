/*
 * Turns hotkey text into a modifier mask and one canonical key code, and maps such a code to its X
 * key symbol. parse_hotkey trims the text and hands it to parse_grammar, which splits it at each
 * plus sign, collects the modifiers and resolves the main key through key_code. x_keysym_name can
 * then take that code to its symbol. The tables are constant, so the views returned from them stay
 * valid for the whole run, and no call depends on an earlier one.
 */
#include "desktop/dictation/hotkey.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "support/text.h"

namespace tessik::desktop::dictation {

namespace {

// One key outside the letter, digit and function-key tables. Unused alias slots are empty views,
// which key_code has to skip.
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

// Paired with kLetterSyms by position: index 2 is KeyC and c. An entry added to or moved in one
// has to change in the other.
constexpr std::string_view kLetterCodes[] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
                                             "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
                                             "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::string_view kLetterSyms[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                            "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
constexpr std::string_view kDigitCodes[] = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                            "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
constexpr std::string_view kDigitSyms[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::string_view kFunctionCodes[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                               "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                               "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

// Folds only A to Z, byte by byte: K is 75, minus 65 plus 97 gives 107, which is k. Other bytes
// have to be equal as they are, so the result does not depend on the locale.
bool same_ascii_caseless(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::uint8_t> modifier_named(std::string_view name) {
  // Command is Control on this platform, as everywhere in the shell.
  constexpr std::pair<std::string_view, std::uint8_t> kModifiers[] = {
      {"Shift", platform::kShift},
      {"Control", platform::kControl},
      {"Ctrl", platform::kControl},
      {"Alt", platform::kAlt},
      {"Option", platform::kAlt},
      {"Super", platform::kSuper},
      {"Command", platform::kControl},
      {"Cmd", platform::kControl},
      {"CommandOrControl", platform::kControl},
      {"CommandOrCtrl", platform::kControl},
      {"CmdOrCtrl", platform::kControl},
      {"CmdOrControl", platform::kControl},
  };
  for (const auto& [modifier, bit] : kModifiers)
    if (same_ascii_caseless(name, modifier)) return bit;
  return std::nullopt;
}

std::string invalid_format(std::string_view text) {
  return fmt::format(
      "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, for "
      "example: \"Shift + Alt + K\"",
      text);
}

std::string_view trim(std::string_view text) { return support::trim_unicode(text); }

// Reads modifiers, then exactly one key. For "Shift + Alt + K" the first two parts set their bits
// and K becomes KeyK. Modifiers may come in any order, and a repeated one changes nothing, as its
// bit is already set.
Result<platform::Shortcut> parse_grammar(std::string_view text) {
  std::vector<std::string_view> parts;
  // A trailing plus leaves an empty last part: "Control+" gives "Control" and "". As plus is the
  // separator it cannot name a key itself; the one on the number pad is written NumpadAdd.
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  platform::Shortcut shortcut;
  bool have_key = false;
  for (std::string_view raw : parts) {
    const std::string_view part = trim(raw);
    // A wholly empty text is one empty part; it passes here and fails below as an unknown key.
    if (part.empty() && parts.size() > 1) return fail("Found empty token while parsing hotkey: {}", text);
    // Whatever follows the main key is refused, even a modifier: "K+Shift" fails.
    if (have_key) return Error{invalid_format(text)};
    // A lone part is looked up as a key only, so "Shift" by itself is an unknown key, while
    // "Shift+Alt" gets through the loop and fails at the have_key check after it.
    if (parts.size() > 1) {
      if (auto bit = modifier_named(part)) {
        shortcut.modifiers |= *bit;
        continue;
      }
    }
    auto code = key_code(part);
    if (!code) return fail("Unknown key \"{}\"", part);
    shortcut.key = std::string(*code);
    have_key = true;
  }
  if (!have_key) return Error{invalid_format(text)};
  return shortcut;
}

}  // namespace

// Tries letters, digits, function keys and then kKeys, and returns the table's own spelling
// whatever case came in. The keysym column is not searched, so "Return" is unknown while "Enter"
// is found.
std::optional<std::string_view> key_code(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kLetterCodes); ++i)
    if (same_ascii_caseless(name, kLetterCodes[i]) || same_ascii_caseless(name, kLetterSyms[i])) return kLetterCodes[i];
  for (std::size_t i = 0; i < std::size(kDigitCodes); ++i)
    if (same_ascii_caseless(name, kDigitCodes[i]) || name == kDigitSyms[i]) return kDigitCodes[i];
  for (std::string_view code : kFunctionCodes)
    if (same_ascii_caseless(name, code)) return code;
  for (const auto& row : kKeys) {
    if (same_ascii_caseless(name, row.code)) return row.code;
    // Without the empty check, an empty name would match an unused alias slot of the first row and
    // come out as Backquote.
    for (std::string_view alias : row.aliases)
      if (!alias.empty() && same_ascii_caseless(name, alias)) return row.code;
  }
  return std::nullopt;
}

// Compares exactly, letter case included, so it expects a code as key_code returns it: "KeyA"
// gives "a", "keya" gives none. MediaPlay and MediaPlayPause share a symbol, so the mapping cannot
// be reversed.
std::optional<std::string_view> x_keysym_name(std::string_view code) {
  for (std::size_t i = 0; i < std::size(kLetterCodes); ++i)
    if (code == kLetterCodes[i]) return kLetterSyms[i];
  for (std::size_t i = 0; i < std::size(kDigitCodes); ++i)
    if (code == kDigitCodes[i]) return kDigitSyms[i];
  for (std::string_view f : kFunctionCodes)
    if (code == f) return f;
  for (const auto& row : kKeys)
    if (code == row.code) return row.keysym;
  return std::nullopt;
}

Result<platform::Shortcut> parse_hotkey(std::string_view text, std::string_view field) {
  auto shortcut = parse_grammar(trim(text));
  if (!shortcut) return fail("{} \"{}\" is not a valid shortcut: {}", field, text, shortcut.error());
  const platform::Shortcut kill_switch{platform::kControl | platform::kShift, "Escape"};
  // Checked after parsing, so other spellings are caught too: "cmd+shift+esc" also becomes Control
  // and Shift with Escape.
  if (*shortcut == kill_switch)
    return fail("{} \"{}\" is the kill switch's shortcut; choose another combination", field, text);
  return shortcut;
}

}  // namespace tessik::desktop::dictation
