/*
 * Parses a dictation hotkey into a modifier mask and one key, taking key names and their
 * comparison from the platform layer. parse_hotkey trims the text, parse_grammar splits and reads
 * it, and the outcome is either a shortcut or an error with the field's name put in front. Nothing
 * is kept between calls.
 */
#include "desktop/dictation/hotkey_text.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "desktop/app/fixed_shortcuts.h"
#include "desktop/platform/key_names.h"
#include "support/text.h"

namespace tessik::desktop::dictation {

namespace {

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
    if (platform::same_key_name(name, modifier)) return bit;
  return std::nullopt;
}

std::string invalid_format(std::string_view text) {
  return fmt::format(
      "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, for "
      "example: \"Shift + Alt + K\"",
      text);
}

std::string_view trim(std::string_view text) { return support::trim_unicode(text); }

// "Ctrl+Shift+F5" splits into three parts: Ctrl and Shift set their bits, and F5 goes to
// platform::key_code. The key has to come last, since a part after it is refused.
Result<platform::Shortcut> parse_grammar(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    // The last piece has no plus after it, so it takes the rest of the text; text without a plus
    // yields one part.
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  platform::Shortcut shortcut;
  bool have_key = false;
  for (std::string_view raw : parts) {
    const std::string_view part = trim(raw);
    if (part.empty() && parts.size() > 1) return fail("Found empty token while parsing hotkey: {}", text);
    if (have_key) return Error{invalid_format(text)};
    // With one part there is no modifier to look for: "Alt" alone goes to the key lookup.
    if (parts.size() > 1) {
      if (auto bit = modifier_named(part)) {
        shortcut.modifiers |= *bit;
        continue;
      }
    }
    auto code = platform::key_code(part);
    if (!code) return fail("Unknown key \"{}\"", part);
    shortcut.key = std::string(*code);
    have_key = true;
  }
  if (!have_key) return Error{invalid_format(text)};
  return shortcut;
}

}  // namespace

Result<platform::Shortcut> parse_hotkey(std::string_view text, std::string_view field) {
  auto shortcut = parse_grammar(trim(text));
  if (!shortcut) return fail("{} \"{}\" is not a valid shortcut: {}", field, text, shortcut.error());
  // Compared as a parsed shortcut, so the order and spelling of the modifiers make no difference.
  if (*shortcut == kKillShortcut)
    return fail("{} \"{}\" is the kill switch's shortcut; choose another combination", field, text);
  return shortcut;
}

}  // namespace tessik::desktop::dictation
