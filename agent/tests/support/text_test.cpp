#include "support/text.h"

#include <gtest/gtest.h>

namespace tessik::support {
namespace {

TEST(Text, CountsAndCutsCharactersNotBytes) {
  EXPECT_EQ(count_chars("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(count_chars("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 2u);
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("  a b \t\n"), "a b");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("\xC3\xA9"), "\xC3\xA9");
}

TEST(Text, LossyDecodingReplacesEachBadSequence) {
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_TRUE(is_utf8("h\xC3\xA9"));
  EXPECT_FALSE(is_utf8("\xC0\xAF"));
}

TEST(Text, ControlCharactersAndClasses) {
  EXPECT_TRUE(has_control_char("a\tb"));
  EXPECT_TRUE(has_control_char("\xC2\x85"));  // U+0085
  EXPECT_FALSE(has_control_char("a b\xC2\xA0"));
  EXPECT_TRUE(is_alphanumeric(U'\u00E9'));
  EXPECT_TRUE(is_alphanumeric(U'\u0663'));  // Arabic-Indic digit three
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_EQ(to_lower("\xC3\x84" "BC"), "\xC3\xA4" "bc");
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
}

}  // namespace
}  // namespace tessik::support
