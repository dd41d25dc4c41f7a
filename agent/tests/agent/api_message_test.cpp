/*
 * Feeds response bodies to api_message and compares the optional text it returns. A string under
 * the top-level message key comes back without control characters, cut to 300 characters and
 * trimmed. A body with no usable string there, from a number to plain text, gives nullopt.
 */
#include "agent/api_message.h"

#include <gtest/gtest.h>

namespace tessik::agent {
namespace {

TEST(ApiMessage, TakesTheServicesOwnExplanation) {
  struct Case {
    std::string body;
    std::optional<std::string> message;
  };
  std::string long_message(400, 'x');
  const Case cases[] = {
      {R"({"message":"Screenshot quota reached for this month."})", "Screenshot quota reached for this month."},
      {R"({"message":"  padded\u0007 \u0085text\n  ","code":"quota"})", "padded text"},
      {R"({"error":"x","message":"\u00e9l\u00e8ve"})", "\u00e9l\u00e8ve"},
      {R"({"message":")" + long_message + R"("})", std::string(300, 'x')},
      {R"({"message":"   "})", std::nullopt},
      {R"({"message":""})", std::nullopt},
      {R"({"message":"\n\t\u0001"})", std::nullopt},
      {R"({"message":42})", std::nullopt},
      {R"({"message":null})", std::nullopt},
      {R"({"detail":"no message"})", std::nullopt},
      {R"(["message"])", std::nullopt},
      {"Payment Required", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(api_message(c.body), c.message);
  }
}

TEST(ApiMessage, TheCutComesBeforeTheTrim) {
  // 298 letters, then spaces: the first 300 characters end in blanks, which go.
  const std::string body = R"({"message":")" + std::string(298, 'a') + std::string(10, ' ') + R"(tail"})";
  // The cut keeps 298 letters and 2 blanks, and the trim then drops the blanks. Trimming first
  // would change nothing, since the text ends in "tail", and the cut would leave two blanks
  // behind.
  EXPECT_EQ(api_message(body), std::string(298, 'a'));
}

}  // namespace
}  // namespace tessik::agent
