// Dictation hotkey texts ("Control+Alt+Space", "shift + alt + k") read into
// shortcuts; the key names they may use are desktop/platform/key_names.h's.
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

}  // namespace tessik::desktop::dictation
