#include "platform/terminal_apps.h"

#include <array>
#include <string>

#include "support/text.h"

namespace tessik::platform {

namespace {

struct KnownTerminal {
  std::string_view key;  // found anywhere in the id or the name, lower-cased
  TerminalPaste paste;
};

// Window classes and desktop entry ids of terminals ("xterm" names uxterm
// and lxterm too). The xterm family and rxvt take no key for the clipboard
// (only the selection, with the middle button or Shift+Insert).
constexpr std::array<KnownTerminal, 15> kTerminals{{
    {"xterm", TerminalPaste::NoKey},       {"rxvt", TerminalPaste::NoKey},
    {"terminal", TerminalPaste::CtrlShiftV}, {"konsole", TerminalPaste::CtrlShiftV},
    {"alacritty", TerminalPaste::CtrlShiftV}, {"kitty", TerminalPaste::CtrlShiftV},
    {"tilix", TerminalPaste::CtrlShiftV},  {"terminator", TerminalPaste::CtrlShiftV},
    {"wezterm", TerminalPaste::CtrlShiftV}, {"foot", TerminalPaste::CtrlShiftV},
    {"st-256", TerminalPaste::CtrlShiftV}, {"sakura", TerminalPaste::CtrlShiftV},
    {"guake", TerminalPaste::CtrlShiftV},  {"yakuake", TerminalPaste::CtrlShiftV},
    {"terminology", TerminalPaste::CtrlShiftV},
}};

}  // namespace

std::optional<Terminal> as_terminal(std::string_view app_id, std::string_view name) {
  const std::string key = support::to_lower(app_id) + " " + support::to_lower(name);
  for (const auto& known : kTerminals)
    if (key.find(known.key) != std::string::npos) return Terminal{known.paste};
  return std::nullopt;
}

Status typable_into_terminal(std::string_view text) {
  std::size_t at = 0, pos = 0;
  while (pos < text.size()) {
    const char32_t c = support::next_char(text, pos);
    ++at;
    if (c >= 0x20 && c <= 0x7E) continue;
    return fail(
        "U+{:04X} (character {}) is beyond plain ASCII, which is all a terminal gets typed into it: a shell that does "
        "not run in a UTF-8 locale reads the keys of such a character as other commands; leave such characters out",
        static_cast<unsigned>(c), at);
  }
  return {};
}

}  // namespace tessik::platform
