/*
 * Turns reply text into chunks for the synthesizer. split_sentences cleans the text, widens it to
 * code points so that its limits count characters and not UTF-8 bytes, finds the sentences, cuts
 * the long ones, and then joins short neighbours. Only the finished chunks go back to UTF-8. No
 * state is kept between calls, and text with nothing to say gives an empty list.
 */
#include "voice/tts/speech_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "support/text.h"

namespace tessik::voice {

namespace {

using Chars = std::u32string;


Chars to_chars(std::string_view text) {
  Chars out;
  support::for_each_char(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::string to_text(const Chars& chars) {
  std::string out;
  for (char32_t c : chars) support::append_utf8(out, c);
  return out;
}

Chars trimmed(const Chars& chars) {
  std::size_t begin = 0, end = chars.size();
  while (begin < end && support::is_unicode_whitespace(chars[begin])) ++begin;
  while (end > begin && support::is_unicode_whitespace(chars[end - 1])) --end;
  return chars.substr(begin, end - begin);
}

bool ends_sentence(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'…' || c == U'。' || c == U'！' || c == U'？';
}

// The "." that ends `sentence` belongs to an abbreviation or an initial.
bool is_abbreviation(const Chars& sentence) {
  // All trailing dots go first, so "e.g." is looked up as "e.g" and keeps its inner dot.
  std::size_t end = sentence.size();
  while (end > 0 && sentence[end - 1] == U'.') --end;
  std::size_t begin = end;
  while (begin > 0 && !support::is_unicode_whitespace(sentence[begin - 1])) --begin;
  const std::string word = support::to_lower(to_text(sentence.substr(begin, end - begin)));
  static constexpr std::array<std::string_view, 10> kAbbreviations = {"mr",  "ms",  "dr",  "st",  "vs",
                                                                      "mrs", "etc", "e.g", "i.e", "prof"};
  if (std::find(kAbbreviations.begin(), kAbbreviations.end(), word) != kAbbreviations.end()) return true;
  // The size is in UTF-8 bytes, so only a single ASCII letter, as in "J. Smith", counts as an
  // initial.
  return word.size() == 1 && ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z'));
}

std::vector<Chars> sentences_of(const Chars& t) {
  std::vector<Chars> sentences;
  Chars current;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    current.push_back(c);
    if (!ends_sentence(c)) continue;
    // A mark ends a sentence only before white space or at the end of the text: "3.14" stays
    // whole, and of the dots in "Wait... what" only the third one cuts.
    if (i + 1 < t.size() && !support::is_unicode_whitespace(t[i + 1])) continue;
    if (c == U'.' && is_abbreviation(current)) continue;
    if (auto s = trimmed(current); !s.empty()) sentences.push_back(std::move(s));
    current.clear();
  }
  // Picks up text without a closing mark, and text whose last word is an abbreviation, which the
  // loop left open.
  if (auto rest = trimmed(current); !rest.empty()) sentences.push_back(std::move(rest));
  return sentences;
}

void cut_into_pieces(Chars sentence, std::vector<Chars>& pieces) {
  while (sentence.size() > kMaxPieceChars) {
    const Chars head = sentence.substr(0, kMaxPieceChars);
    std::size_t cut = Chars::npos;
    // Punctuation wins over a space even when it stands much earlier in the head. Cutting after it
    // leaves the mark, and its pause, with the left piece.
    if (const auto p = head.find_last_of(U",:;"); p != Chars::npos) {
      cut = p + 1;
    } else if (const auto space = head.find_last_of(U' '); space != Chars::npos && space > 0) {
      cut = space;
    } else {
      // One unbroken run: 500 characters become pieces of 240, 240 and 20. Every branch gives a
      // cut above zero, so the loop always gets shorter.
      cut = kMaxPieceChars;
    }
    if (auto piece = trimmed(sentence.substr(0, cut)); !piece.empty()) pieces.push_back(std::move(piece));
    sentence = trimmed(sentence.substr(cut));
  }
  if (!sentence.empty()) pieces.push_back(std::move(sentence));
}

}  // namespace

std::string sanitize_for_speech(std::string_view raw) {
  const std::string text = support::decode_utf8_lossy(raw);
  std::string out;
  bool gap = false;
  support::for_each_char(text, [&](char32_t c) {
    // Tested before the control characters, because a line feed is both: "a\nb" must become "a b"
    // and not "ab".
    if (support::is_unicode_whitespace(c)) {
      gap = !out.empty();
      return;
    }
    if (support::is_control_char(c) || c == U'#' || c == U'*' || c == U'_' || c == U'`') return;
    // The space is written only once another character follows, so none ends the text. A dropped
    // marker leaves the gap standing: "a * b" gives "a b".
    if (gap) out += ' ';
    gap = false;
    support::append_utf8(out, c);
  });
  return out;
}

std::vector<std::string> split_sentences(std::string_view text) {
  const Chars t = to_chars(sanitize_for_speech(text));
  std::vector<Chars> pieces;
  for (auto& sentence : sentences_of(t)) cut_into_pieces(std::move(sentence), pieces);

  std::vector<Chars> chunks;
  Chars pending;
  for (const auto& piece : pieces) {
    if (!pending.empty()) pending.push_back(U' ');
    pending += piece;
    // The size is checked after joining, so a chunk can pass 240: 23 pending characters, a space
    // and a full piece make 264.
    if (pending.size() >= kMinChunkChars) chunks.push_back(std::exchange(pending, {}));
  }
  if (!pending.empty()) {
    // The 1 is for the joining space. After a chunk of 230 a rest of 9 is appended, making 240; a
    // rest of 10 becomes a chunk of its own, below the usual minimum.
    if (!chunks.empty() && chunks.back().size() + pending.size() <= kMaxPieceChars - 1) {
      chunks.back().push_back(U' ');
      chunks.back() += pending;
    } else {
      chunks.push_back(std::move(pending));
    }
  }
  std::vector<std::string> out;
  out.reserve(chunks.size());
  for (const auto& chunk : chunks) out.push_back(to_text(chunk));
  return out;
}

}  // namespace tessik::voice
