// Keyboard and mouse input: "ui_type" types a text (and may press Return),
// "press_keys" presses one shortcut such as cmd+shift+t; `click_at` (for
// "ui_click") and `command_chord` (dictation's copy and paste) serve other
// parts. Command stands for Control on Linux, so cmd+v pastes with Ctrl+V.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_synthesis.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tools/own_window_guard.h"
#include "tools/permit.h"
#include "tools/services.h"

namespace tessik::tools::input {

inline constexpr std::size_t kLongestText = 10'000;
inline constexpr std::size_t kLongestShortcut = 60;

enum class Modifier { Command, Control, Option, Shift };

// Distinct modifiers in the order they first appear, then one key.
struct Shortcut {
  std::vector<Modifier> modifiers;
  platform::Key key;
  bool operator==(const Shortcut&) const = default;
};

struct TypeArgs {
  std::string text;
  bool press_enter = false;
};
inline auto json_schema(support::json::Tag<TypeArgs>) {
  return support::json::record<TypeArgs>("TypeArgs", {.array_form = true},
                                         support::json::field("text", &TypeArgs::text),
                                         support::json::field_or_default("pressEnter", &TypeArgs::press_enter));
}

struct KeysArgs {
  std::string shortcut;
};
inline auto json_schema(support::json::Tag<KeysArgs>) {
  return support::json::record<KeysArgs>("KeysArgs", {.array_form = true},
                                         support::json::field("shortcut", &KeysArgs::shortcut));
}

// The modifier of an exact name: cmd, command, meta, super; ctrl, control;
// alt, opt, option; shift.
std::optional<Modifier> parse_modifier(std::string_view part);

// Trimmed and lower-cased as a whole, split at every "+" (parts are not
// trimmed): modifiers, then one key (a named key, f1 to f12, one letter or
// digit).
Result<Shortcut> parse_shortcut(std::string_view text);

// Where the tools' keys and clicks may go: into the window the person
// approved, if they named one (as it is now, its maker and title checked
// once more as the input begins), and never into this program's own
// windows, whatever was shown since the focus was handed back.
platform::KeyTarget keys_target(const std::optional<own_windows::InputTarget>& approved);

// Opens the synthesis: "cannot start keyboard and mouse control: {}".
Result<std::unique_ptr<platform::InputHandle>> open_input(platform::InputSynthesis& input);

// Presses the modifiers in order, clicks the key, releases the modifiers in
// reverse order whatever happened: "Pressed {text}".
Result<std::string> press_shortcut(platform::InputHandle& handle, const Shortcut& shortcut, std::string_view text);

// A left click at a global point (blocking), only onto the window `target`
// allows (platform/input_synthesis.h).
Status click_at(platform::InputSynthesis& input, std::int32_t x, std::int32_t y, const platform::KeyTarget& target);

// Command (Control here) with one character key, for copy and paste; Command
// is released on every path (blocking).
Status command_chord(platform::InputSynthesis& input, char32_t key);

// The two tools: each asks the permit as its work starts and right before
// each step that cannot be undone (typing stops between characters once it
// is withdrawn), and never sends its input to this program's own windows
// (tools/own_window_guard.h).
support::awaitable<Result<std::string>> ui_type(const nlohmann::json& args, const Services& services,
                                                Permit permit = Permit());
support::awaitable<Result<std::string>> press_keys(const nlohmann::json& args, const Services& services,
                                                   Permit permit = Permit());

}  // namespace tessik::tools::input
