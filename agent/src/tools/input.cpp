/*
 * Types text, presses shortcuts and clicks by way of a freshly opened input handle for each
 * action. The two tool coroutines validate their arguments first, then run a job on the blocking
 * pool that checks the permit, calls keep_off, directs the keys and only then calls act() and
 * sends anything. What keep_off returns travels along as the handover: it supplies the approved
 * window and is added by noted to the outcome. Shortcuts are parsed into modifiers and one key
 * before a job starts, so a misspelt one presses nothing.
 */
#include "tools/input.h"

#include <array>

#include "support/async.h"
#include "support/text.h"
#include "tools/arguments.h"
#include "tools/catalogue.h"
#include "platform/terminal_apps.h"
#include "tools/own_window_guard.h"

namespace tessik::tools::input {

namespace {

using platform::NamedKey;

struct Name {
  std::string_view name;
  NamedKey key;
};

// Names are compared exactly, so they must be lower case like the text parse_shortcut hands over.
// "backspace" and "delete" both give Delete, while "del" gives ForwardDelete. "pagedown" is
// matched in parse_key.
constexpr std::array<Name, 21> kKeyNames = {{
    {"enter", NamedKey::Return},      {"return", NamedKey::Return},
    {"tab", NamedKey::Tab},           {"space", NamedKey::Space},
    {"esc", NamedKey::Escape},        {"escape", NamedKey::Escape},
    {"backspace", NamedKey::Delete},  {"delete", NamedKey::Delete},
    {"del", NamedKey::ForwardDelete}, {"forwarddelete", NamedKey::ForwardDelete},
    {"up", NamedKey::UpArrow},        {"uparrow", NamedKey::UpArrow},
    {"down", NamedKey::DownArrow},    {"downarrow", NamedKey::DownArrow},
    {"left", NamedKey::LeftArrow},    {"leftarrow", NamedKey::LeftArrow},
    {"right", NamedKey::RightArrow},  {"rightarrow", NamedKey::RightArrow},
    {"home", NamedKey::Home},         {"end", NamedKey::End},
    {"pageup", NamedKey::PageUp},
}};

platform::Key modifier_key(Modifier m) {
  switch (m) {
    case Modifier::Command:
      return NamedKey::Command;
    case Modifier::Control:
      return NamedKey::Control;
    case Modifier::Option:
      return NamedKey::Option;
    case Modifier::Shift:
      break;
  }
  return NamedKey::Shift;
}

// Tries names first, then single characters, then function keys, so "f" alone is the letter and
// "f5" the function key.
std::optional<platform::Key> parse_key(std::string_view part) {
  for (const auto& n : kKeyNames)
    if (n.name == part) return n.key;
  if (part == "pagedown") return NamedKey::PageDown;
  // Only a to z and 0 to 9 count as single keys; punctuation is reported as unknown.
  if (part.size() == 1 && ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= '0' && part[0] <= '9')))
    return static_cast<char32_t>(part[0]);
  if (part.size() >= 2 && part[0] == 'f') {
    const auto digits = part.substr(1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Leading zeros are skipped and at most two digits may remain, which keeps std::stoi in range:
    // "f007" becomes 7 and gives F7, "f0" and "f100" stop here, and "f13" fails the range test
    // below.
    const auto significant = digits.find_first_not_of('0');
    if (significant == std::string_view::npos || digits.size() - significant > 2) return std::nullopt;
    const int number = std::stoi(std::string(digits.substr(significant)));
    // Relies on F1 to F12 being consecutive in NamedKey: "f5" is F1 + 4.
    if (number >= 1 && number <= 12) return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + number - 1);
  }
  return std::nullopt;
}

}  // namespace

// Without an approved window the target names only our own process, as the one the keys must never
// enter.
platform::KeyTarget keys_target(const std::optional<own_windows::InputTarget>& approved) {
  platform::KeyTarget target;
  target.never_into = own_windows::own_pid();
  if (approved) {
    target.window = approved->window;
    target.window_maker = approved->maker;
    target.window_title = approved->title;
  }
  return target;
}

namespace {

// A typed line break runs a terminal's command line, and a typed control
// character is a shortcut in most programs: the person approves a text,
// and Return only as "pressEnter".
Status one_plain_line(std::string_view text) {
  const auto found = support::first_control_or_break(text);
  if (!found) return {};
  return fail(
      "invalid arguments: text contains a line break or control character (U+{:04X}, character {}); ui_type types "
      "one line of text per call: press Return with \"pressEnter\": true, and other keys with press_keys",
      static_cast<unsigned>(found->c), found->at);
}

// A terminal gets plain ASCII only (platform/terminal_apps.h).
Status fits_the_window(platform::Workspace* workspace, std::string_view text) {
  // With no workspace, no input target or a target that is not a terminal, there is nothing to
  // restrict and any text passes.
  if (!workspace) return {};
  const auto target = own_windows::input_target(workspace);
  if (!target || !platform::as_terminal(target->app_id.value_or(""), target->app)) return {};
  if (auto typable = platform::typable_into_terminal(text); !typable)
    return fail("refusing to type into a terminal ({}): {}", own_windows::shown(*target), typable.error());
  return {};
}

// The typing procedure, on the blocking pool. The keys go to the window that
// has the focus as typing begins, and only while it keeps it; a call stopped
// part-way says how far it got and why, and presses no Return.
Result<std::string> type_text(platform::InputSynthesis& input, const TypeArgs& args, const Permit& permit,
                              const own_windows::Handover& handover) {
  auto handle = TESSIK_TRY(open_input(input));
  handle->direct_keys(keys_target(handover.approved));
  // Comes after the input is open and directed, so a failure to open returns before the permit is
  // asked to act.
  TESSIK_TRY(permit.act());
  const auto after = args.press_enter ? platform::AfterText::Return : platform::AfterText::Nothing;
  // Return is part of the same request as the text, not a separate press, and the callback lets
  // the typing look at the permit again while it is under way.
  if (auto typed = handle->type_into_focus(args.text, after, [&permit] { return permit.check(); }); !typed)
    return fail("cannot type: {}", typed.error());
  return fmt::format("Typed {} characters{}", support::count_chars(args.text),
                     args.press_enter ? " and pressed Return" : "");
}

// The key procedure, on the blocking pool.
Result<std::string> press(platform::InputSynthesis& input, const Shortcut& shortcut, std::string_view text,
                          const Permit& permit, const own_windows::Handover& handover) {
  auto handle = TESSIK_TRY(open_input(input));
  handle->direct_keys(keys_target(handover.approved));
  TESSIK_TRY(permit.act());
  return press_shortcut(*handle, shortcut, text);
}

}  // namespace

// No value means "not a modifier", which parse_shortcut reads both ways: an error for every part
// but the last, and a requirement for the last.
std::optional<Modifier> parse_modifier(std::string_view part) {
  if (part == "cmd" || part == "command" || part == "meta" || part == "super") return Modifier::Command;
  if (part == "ctrl" || part == "control") return Modifier::Control;
  if (part == "alt" || part == "opt" || part == "option") return Modifier::Option;
  if (part == "shift") return Modifier::Shift;
  return std::nullopt;
}

// Trims, lowers and splits at each plus: " Cmd+Shift+S " becomes "cmd", "shift" and "s", giving
// two modifiers and the key s.
Result<Shortcut> parse_shortcut(std::string_view text) {
  const std::string lowered = support::to_lower(support::trim_unicode(text));
  if (lowered.empty() || support::count_chars(lowered) > kLongestShortcut)
    return fail("invalid arguments: shortcut must be 1-60 characters");
  // These views point into lowered, which must stay unchanged while they are in use.
  std::vector<std::string_view> parts;
  std::string_view rest = lowered;
  for (;;) {
    const auto plus = rest.find('+');
    parts.push_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // "cmd++" splits into "cmd" and two empty parts and is refused here, so the plus key cannot be
  // named by its sign.
  for (const auto part : parts)
    if (part.empty()) return fail("invalid arguments: shortcut has an empty part");
  // Return only fills the field until the last part has been parsed.
  Shortcut shortcut{{}, NamedKey::Return};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto modifier = parse_modifier(parts[i]);
    if (!modifier) return fail("unknown modifier \"{}\" (use cmd, ctrl, alt or shift)", parts[i]);
    // Repeats collapse, so "ctrl+control+s" holds Control once and press_shortcut does not press
    // it twice. The order given is kept.
    if (std::find(shortcut.modifiers.begin(), shortcut.modifiers.end(), *modifier) == shortcut.modifiers.end())
      shortcut.modifiers.push_back(*modifier);
  }
  // Tested before parse_key, which would call the "shift" of "cmd+shift" merely an unknown key.
  if (parse_modifier(parts.back())) return fail("shortcut needs a key after the modifiers, for example cmd+s");
  const auto key = parse_key(parts.back());
  if (!key) return fail("unknown key \"{}\"", parts.back());
  shortcut.key = *key;
  return shortcut;
}

Result<std::unique_ptr<platform::InputHandle>> open_input(platform::InputSynthesis& input) {
  auto handle = input.open();
  if (!handle) return fail("cannot start keyboard and mouse control: {}", handle.error());
  return handle;
}

// Presses the modifiers in order, clicks the key, then lets the modifiers go. The text is used
// only in sentences, so the caller's own spelling is shown.
Result<std::string> press_shortcut(platform::InputHandle& handle, const Shortcut& shortcut, std::string_view text) {
  std::vector<platform::Key> modifiers;
  for (const auto modifier : shortcut.modifiers) modifiers.push_back(modifier_key(modifier));
  // Asked before any key goes down, so a refusal leaves nothing to release.
  if (auto free = handle.check_shortcut(modifiers, shortcut.key); !free)
    return fail("cannot press {}: {}", text, free.error());
  std::vector<platform::Key> down;
  Status result;
  for (const auto modifier : shortcut.modifiers) {
    const auto key = modifier_key(modifier);
    // A modifier that fails is not added to down, so only keys that were really pressed are
    // released.
    if (auto pressed = handle.press(key); !pressed) {
      result = fail("cannot press a modifier key: {}", pressed.error());
      break;
    }
    down.push_back(key);
  }
  // Skipped if a modifier failed: with Shift missing, cmd+shift+s would otherwise arrive as cmd+s.
  if (result) {
    if (auto clicked = handle.click(shortcut.key); !clicked) result = fail("cannot press the key: {}", clicked.error());
  }
  // Runs after success and failure alike, or a modifier would stay held for whatever the person
  // types next. Last pressed is released first, and release errors are dropped so the first
  // failure is the one reported.
  for (auto it = down.rbegin(); it != down.rend(); ++it) (void)handle.release(*it);
  if (!result) return std::move(result).take_error();
  return fmt::format("Pressed {}", text);
}

// Takes no permit, so asking one is up to the caller. A failed move returns before the click,
// which would otherwise land wherever the pointer was.
Status click_at(platform::InputSynthesis& input, std::int32_t x, std::int32_t y, const platform::KeyTarget& target) {
  auto handle = TESSIK_TRY(open_input(input));
  handle->direct_keys(target);
  if (auto moved = handle->move_to(x, y); !moved) return fail("cannot move the mouse: {}", moved.error());
  if (auto clicked = handle->click_left(); !clicked) return fail("cannot click: {}", clicked.error());
  return {};
}

Status command_chord(platform::InputSynthesis& input, char32_t key) {
  auto handle = TESSIK_TRY(open_input(input));
  if (auto free = handle->check_shortcut({NamedKey::Command}, key); !free)
    return fail("cannot press Command: {}", free.error());
  // Can return at once, since Command did not go down; a failed click below is stored instead, so
  // that the release still happens.
  if (auto pressed = handle->press(NamedKey::Command); !pressed)
    return fail("cannot press Command: {}", pressed.error());
  Status result;
  if (auto clicked = handle->click(key); !clicked) {
    // The key is a code point and has to be encoded as UTF-8 for the sentence.
    std::string shown;
    support::append_utf8(shown, key);
    result = fail("cannot press {}: {}", shown, clicked.error());
  }
  (void)handle->release(NamedKey::Command);
  return result;
}

// Arguments are judged before the input service is looked for, so a bad call gets the same error
// on a computer that cannot type.
support::awaitable<Result<std::string>> ui_type(const nlohmann::json& args, const Services& services, Permit permit) {
  auto parsed = parse<TypeArgs>(args);
  if (!parsed) co_return std::move(parsed).take_error();
  if (auto checked = capped("text", parsed->text, kLongestText); !checked) co_return std::move(checked).take_error();
  if (auto line = one_plain_line(parsed->text); !line) co_return std::move(line).take_error();
  if (!services.input) co_return not_available("ui_type");
  // The job owns the parsed text and its own copies of the service pointers and the permit, so it
  // does not reach back into args.
  auto work = [input = services.input, workspace = services.workspace, typed = std::move(*parsed),
               permit]() -> Result<std::string> {
    // The job may have waited for a thread, so the permit is checked before any window is looked
    // at.
    TESSIK_TRY(permit.check());
    const auto handover = TESSIK_TRY(own_windows::keep_off(workspace.get(), permit, "type"));
    // Follows keep_off so that it judges the input target as that call left it. The refusal
    // carries the handover note as well.
    if (auto fits = fits_the_window(workspace.get(), typed.text); !fits)
      return own_windows::noted(std::move(fits).take_error(), handover);
    return own_windows::noted(type_text(*input, typed, permit, handover), handover);
  };
  co_return co_await support::run_blocking(services.pool, std::move(work));
}

support::awaitable<Result<std::string>> press_keys(const nlohmann::json& args, const Services& services,
                                                   Permit permit) {
  auto parsed = parse<KeysArgs>(args);
  if (!parsed) co_return std::move(parsed).take_error();
  auto shortcut = parse_shortcut(parsed->shortcut);
  if (!shortcut) co_return std::move(shortcut).take_error();
  if (!services.input) co_return not_available("press_keys");
  // The parsed keys hold no views into the shortcut's text, so the text can be moved in beside
  // them.
  auto work = [input = services.input, workspace = services.workspace, keys = std::move(*shortcut),
               text = std::move(parsed->shortcut), permit]() -> Result<std::string> {
    TESSIK_TRY(permit.check());
    const auto handover = TESSIK_TRY(own_windows::keep_off(workspace.get(), permit, "press keys"));
    return own_windows::noted(press(*input, keys, text, permit, handover), handover);
  };
  co_return co_await support::run_blocking(services.pool, std::move(work));
}

}  // namespace tessik::tools::input
