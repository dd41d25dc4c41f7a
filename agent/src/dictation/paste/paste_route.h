// How a dictated text goes into the application in front. Pasting swaps the
// clipboard for a moment and puts back what it held; when the clipboard
// holds something that could not be copied in full, putting it back would
// lose it, so the clipboard is left alone and the text is typed instead,
// key by key. Typed keys act on whatever program reads them, and the text
// may come from a model, so typing never sends a control key, whatever the
// application: a text with a line break is not typed at all (a line break
// typed into a terminal runs its command line), a tab is typed as a space,
// and every other control character is left out. Typing also has to end
// within a time a person waits for.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "support/result.h"

namespace tessik::dictation {

// The longest typing a person is asked to wait for.
inline constexpr std::chrono::seconds kLongestTyping{20};

enum class PasteRoute { Clipboard, Typed };

// The route for `text` given what the clipboard held before; the error says
// why the text cannot go in without losing the clipboard's contents.
Result<PasteRoute> paste_route(const platform::ClipboardSnapshot& before, std::string_view text);

// Whether the text breaks a line: CR, LF, VT, FF, NEL, or the line and
// paragraph separators.
bool has_line_break(std::string_view text);

// The text as it is typed: each tab a space, every other control character
// (C0, DEL, C1) left out. Line breaks are for the caller to refuse first.
std::string typed_form(std::string_view text);

}  // namespace tessik::dictation
