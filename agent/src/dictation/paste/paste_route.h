// How a dictated text goes into the application in front. Pasting swaps the
// clipboard for a moment and puts back what it held; when the clipboard
// holds something that could not be copied in full, putting it back would
// lose it, so the clipboard is left alone and the text is typed instead,
// key by key, unless typing would do harm: a text too long to type in
// reasonable time, or a line break into a terminal (where it would run the
// command line).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/clipboard.h"
#include "support/result.h"

namespace tessik::dictation {

// The longest text typed rather than pasted, in characters.
inline constexpr std::size_t kMaxTypedChars = 5'000;

enum class PasteRoute { Clipboard, Typed };

// The route for `text` given what the clipboard held before; the error says
// why the text cannot go in without losing the clipboard's contents.
Result<PasteRoute> paste_route(const platform::ClipboardSnapshot& before, std::string_view text, bool into_terminal);

}  // namespace tessik::dictation
