/*
 * Picks the language code for Whisper and cleans its output, in one pass that drops bracketed
 * spans and a second that closes the gaps they leave.
 */
#include "voice/stt/transcript_text.h"

#include "support/text.h"

namespace tessik::voice {

namespace {

// Splits on Unicode white space and joins the pieces with single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  support::for_each_char(text, [&](char32_t c) {
    if (support::is_unicode_whitespace(c)) {
      // Stays false until something is written, so leading white space vanishes; a trailing gap is
      // never written out.
      gap = !out.empty();
      return;
    }
    if (gap) out += ' ';
    gap = false;
    support::append_utf8(out, c);
  });
  return out;
}

}  // namespace

std::string whisper_language(std::string_view stt_model, std::string_view language) {
  if (stt_model.ends_with(".en")) return "en";
  // "en_US" gives "en"; without a separator, find_first_of returns npos and substr keeps the whole
  // text.
  const auto cut = language.find_first_of("_-");
  const auto primary = support::to_lower(support::trim_unicode(language.substr(0, cut)));
  if (primary == "auto") return {};
  return primary;
}

std::string clean_transcript(std::string_view raw) {
  const std::string text = support::decode_utf8_lossy(raw);
  std::string kept;
  char32_t closing = 0;  // the character that ends the span being skipped
  support::for_each_char(text, [&](char32_t c) {
    // Inside a span just its own closing character counts: "(a [b) c]" leaves "c]".
    if (closing) {
      if (c == closing) closing = 0;
      return;
    }
    if (c == U'(') {
      closing = U')';
    } else if (c == U'[') {
      closing = U']';
    } else {
      support::append_utf8(kept, c);
    }
  });
  return collapse_white_space(kept);
}

}  // namespace tessik::voice
