// Terminals, known by their application: what they do with keys and pastes
// differs from other windows. A terminal hands every key on to the program
// in it as bytes: a character beyond plain ASCII becomes several bytes,
// which a shell without a UTF-8 locale (as a `docker exec` or ssh session
// often has) reads as Meta shortcuts that edit or even run its command
// line. And not every terminal pastes the clipboard with Ctrl+Shift+V: a
// stock xterm reads it as ^V and pastes nothing.
#pragma once

#include <optional>
#include <string_view>

#include "support/result.h"

namespace tessik::platform {

// How a terminal pastes the clipboard, if by any key at all.
enum class TerminalPaste { CtrlShiftV, NoKey };

struct Terminal {
  TerminalPaste paste = TerminalPaste::CtrlShiftV;
};

// The terminal an application is, by its application id (desktop entry id
// or window class) or its name, in any letter case; none for any other
// application.
std::optional<Terminal> as_terminal(std::string_view app_id, std::string_view name);

// Whether a text may be typed key by key into a terminal: printable ASCII
// and spaces only. The refusal names the first other character and its
// place.
Status typable_into_terminal(std::string_view text);

}  // namespace tessik::platform
