/*
 * Picks the clipboard or typing from whether the clipboard snapshot is complete, and prepares text
 * for the typed route.
 */
#include "dictation/paste/paste_route.h"

#include "support/text.h"

namespace tessik::dictation {

Result<PasteRoute> paste_route(const platform::ClipboardSnapshot& before, std::string_view text) {
  // Line breaks matter only for typing, so a complete snapshot lets any text through unexamined.
  if (before.complete()) return PasteRoute::Clipboard;
  if (has_line_break(text))
    return fail(
        "the text was not pasted: pasting would lose what the clipboard holds ({}), and a text with line breaks is "
        "never typed key by key (a line break typed into a terminal runs its command)",
        before.left_out);
  return PasteRoute::Typed;
}

bool has_line_break(std::string_view text) {
  bool found = false;
  support::for_each_char(text, [&](char32_t c) { found = found || support::breaks_line(c); });
  return found;
}

std::string typed_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Tab is tested before the control check, which would otherwise drop it: "a\tb" becomes "a b". A
  // line feed is dropped without a space, joining its neighbours, which is why paste_route refuses
  // such text beforehand.
  support::for_each_char(text, [&](char32_t c) {
    if (c == U'\t')
      out += ' ';
    else if (!support::is_control_char(c))
      support::append_utf8(out, c);
  });
  return out;
}

}  // namespace tessik::dictation
