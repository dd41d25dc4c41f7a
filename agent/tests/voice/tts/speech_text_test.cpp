/*
 * Pins the text handling on both sides of speech: how text is cleaned and cut into chunks to be
 * spoken, and how a transcript and its language setting are tidied. Short sentences are joined and
 * long ones cut at 240 characters. Voice names are covered too, where the lookup reports an
 * unknown name but the resolver falls back to a default.
 */
#include "voice/tts/speech_text.h"

#include <gtest/gtest.h>

#include "support/text.h"
#include "voice/stt/transcript_text.h"
#include "voice/tts/voices.h"

namespace tessik::voice {
namespace speech_text_test {

using Chunks = std::vector<std::string>;

TEST(SpeechText, SanitizeDropsMarkdownMarkersAndControlsAndCollapsesSpace) {
  // Markers and plain controls vanish without leaving a space, but controls that are white space
  // count as one. Dropping "##" between two spaces leaves a run, which collapses to a single
  // space.
  const std::pair<std::string, std::string> cases[] =
      {
          {"**Bold** and _this_ # Title", "Bold and this Title"},
          {"  a\t\tb\r\nc\u0085d  ", "a b c d"},  // tab, line breaks and next-line are white space
          {"bell\x07 and\x7f del\u009f", "bell and del"},
          {"`code` ## heading", "code heading"},
          {"#*_` \n", ""},
      };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_for_speech(in), out) << in;
}

TEST(SpeechText, SplitSentencesTable) {
  const std::string long_word(600, 'x');
  std::string long_words;  // 80 words of 5 characters and a space: 479 characters
  for (int i = 0; i < 80; ++i) long_words += (i ? " " : "") + std::string(5, 'a' + i % 26);
  const std::pair<std::string, Chunks> cases[] = {
      {"Hi. Ok.", {"Hi. Ok."}},
      {"Dr. Smith met J. Doe. They talked.", {"Dr. Smith met J. Doe. They talked."}},
      // "p.m" is no abbreviation: two sentences, and the short second one joins the first chunk.
      {"We met at 5 p.m. today. It was long ago, so long.", {"We met at 5 p.m. today. It was long ago, so long."}},
      {"Version 2.5 is out!Great", {"Version 2.5 is out!Great"}},
      {"This first sentence is long enough. Second one is too, truly! Tiny?",
       {"This first sentence is long enough.", "Second one is too, truly! Tiny?"}},
      {"The e.g. case and the i.e. case are kept together here.",
       {"The e.g. case and the i.e. case are kept together here."}},
      {"日本語の文です。これは二番目の文です。終わり！", {"日本語の文です。これは二番目の文です。終わり！"}},
      {"**#_`  `_#**", {}},
      {"", {}},
      {long_word, {std::string(240, 'x'), std::string(240, 'x'), std::string(120, 'x')}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(split_sentences(in), out) << in;

  // A long sentence without punctuation is cut at its last space within 240 characters.
  const auto words = split_sentences(long_words);
  ASSERT_EQ(words.size(), 2u);
  // 40 words of 5 characters and the 39 spaces between them make 239; the 240th character is the
  // space cut at, which neither chunk keeps.
  EXPECT_EQ(words[0].size(), 239u);
  EXPECT_EQ(words[0] + " " + words[1], long_words);
}

TEST(SpeechText, LongSentencesAreCutAfterPunctuationFirst) {
  const std::string head = std::string(100, 'a') + ", " + std::string(200, 'b');  // 302 characters
  const auto chunks = split_sentences(head + ".");
  ASSERT_EQ(chunks.size(), 2u);
  // The comma is character 101, inside the limit of 240, so the first chunk ends with it and the
  // second holds the other 201 characters.
  EXPECT_EQ(chunks[0], std::string(100, 'a') + ",");
  EXPECT_EQ(chunks[1], std::string(200, 'b') + ".");
}

TEST(SpeechText, ChunksCountCharactersNotBytes) {
  // 23 characters but 45 bytes: still pending, so it joins the next piece.
  const std::string short_greek = "αβγδεζηθικλμνξοπρστυφχ.";
  const auto chunks = split_sentences(short_greek + " " + short_greek);
  // A 35-character sentence stands alone in the table above, so counting 45 bytes here would have
  // given two chunks.
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(support::count_chars(chunks[0]), 47u);
}

TEST(Voices, SpeakerIdsAreTablePositions) {
  EXPECT_EQ(*tts::speaker_id("af_alloy"), 0);
  EXPECT_EQ(*tts::speaker_id("af_heart"), 3);
  EXPECT_EQ(*tts::speaker_id("zm_yunyang"), 52);
  // The lookup is exact: it neither folds case nor trims, unlike resolve_voice below, which
  // accepts " bf_emma ".
  for (const char* bad : {"AF_HEART", " af_heart", ""}) {
    auto id = tts::speaker_id(bad);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(),
              fmt::format("unknown voice '{}'; try af_heart, af_bella, am_adam, bf_emma or bm_george", bad));
  }
}

TEST(Voices, ResolveFallsBackToTheDefaults) {
  struct Case {
    std::optional<std::string> voice;
    std::optional<float> speed;
    tts::ResolvedVoice expected;
  };
  // Voice and speed fall back separately: "nobody" loses its name but keeps 0.5. A speed outside
  // the range is replaced by the default, not clamped, so 3.0 and 0.49 both give 1.2, while 0.5
  // and 2.0 pass.
  const Case cases[] = {
      {" bf_emma ", 3.0f, {"bf_emma", 1.2f}},   {"nobody", 0.5f, {"af_heart", 0.5f}},
      {std::nullopt, 2.0f, {"af_heart", 2.0f}}, {"am_adam", std::numeric_limits<float>::quiet_NaN(), {"am_adam", 1.2f}},
      {"am_adam", 0.49f, {"am_adam", 1.2f}},    {"am_adam", std::nullopt, {"am_adam", 1.2f}},
  };
  for (const auto& c : cases) EXPECT_EQ(tts::resolve_voice(c.voice, c.speed, "af_heart", 1.2f), c.expected);
}

TEST(TranscriptText, WhisperLanguage) {
  struct Case {
    const char* model;
    const char* language;
    const char* expected;
  };
  // A model name ending in ".en" wins over any language asked for; otherwise the language is
  // trimmed, lower-cased and cut before its region.
  const Case cases[] = {{"small.en", "fr", "en"}, {"small", "PT-br", "pt"}, {"small", " Auto ", ""},
                        {"turbo", "de_AT", "de"}, {"base", "  EN  ", "en"}, {"base.en", "auto", "en"}};
  for (const auto& c : cases) EXPECT_EQ(whisper_language(c.model, c.language), c.expected) << c.language;
}

TEST(TranscriptText, CleanTranscript) {
  // Brackets do not nest: in "(a (b) c)" the first ")" ends the removal, so "c)" stays. Only the
  // matching kind closes one, and an unclosed one drops the rest.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello [inaudible] world (laughs)", "Hello world"},
      {"[BLANK_AUDIO]", ""},
      {"(music)", ""},
      {"(a (b) c)", "c)"},
      {"keep ] and ) outside", "keep ] and ) outside"},
      {"cut (from here on", "cut"},
      {"mixed [a) b] end", "mixed end"},
      {"  many   spaces\n here ", "many spaces here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_transcript(in), out) << in;
}

}  // namespace speech_text_test
}  // namespace tessik::voice
