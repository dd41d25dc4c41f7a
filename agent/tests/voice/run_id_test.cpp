/*
 * Runs validate_run_id over a table of ids, showing that the length limit counts UTF-8 bytes, not
 * characters, and that every refused id gets the same message.
 */
#include "voice/run_id.h"

#include <gtest/gtest.h>

namespace tessik::voice {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RunId, AcceptsPrintableIdsUpTo100Bytes) {
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {"run-1", true},
      {" padded ", true},  // checked as given, not trimmed
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"abc\xC3", false},                // not UTF-8
      {repeated("é", 50), true},         // 50 characters, 100 bytes
      {repeated("é", 50) + "x", false},  // 51 characters, 101 bytes
      {"日本語", true},
      {"", false},
      {"   ", false},
      {"\u3000", false},  // only white space
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\u0085b", false},  // C1 control
      {"a\u00a0b", true},
  };
  for (const auto& c : cases) {
    const auto result = validate_run_id(c.id);
    EXPECT_EQ(result.ok(), c.accepted) << c.id;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), "runId must be 1-100 printable characters");
    }
  }
}

}  // namespace
}  // namespace tessik::voice
