#include "dictation/paste/paste_route.h"

#include "support/text.h"

namespace tessik::dictation {

Result<PasteRoute> paste_route(const platform::ClipboardSnapshot& before, std::string_view text, bool into_terminal) {
  if (before.complete()) return PasteRoute::Clipboard;
  if (support::count_chars(text) > kMaxTypedChars)
    return fail(
        "the text was not pasted: pasting would lose what the clipboard holds ({}), and the text is too long to "
        "type (over {} characters)",
        before.left_out, kMaxTypedChars);
  if (into_terminal && text.find_first_of("\r\n") != std::string_view::npos)
    return fail(
        "the text was not pasted: pasting would lose what the clipboard holds ({}), and typing its line breaks "
        "into a terminal would run them",
        before.left_out);
  return PasteRoute::Typed;
}

}  // namespace tessik::dictation
