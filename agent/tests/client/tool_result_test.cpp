/*
 * Checks how a tool's outcome becomes a result record and its JSON. A string makes a successful
 * result and an `Error` a failed one, whose text is limited to 2000 characters.
 */
#include "client/tool_result.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text.h"

namespace tessik::client {
namespace {

TEST(ToolResult, OutputsStayWholeAndErrorsAreCutByCharacters) {
  const std::string long_output(5000, 'x');
  const auto output = ToolResult::from_outcome(long_output);
  EXPECT_TRUE(output.ok);
  EXPECT_EQ(output.text, long_output);

  struct Case {
    std::string error;
    std::string kept;
  };
  std::string accented;
  // 2001 characters take 4002 bytes, so keeping 2000 characters means keeping 4000 bytes.
  for (int i = 0; i < 2001; ++i) accented += "é";
  const Case cases[] = {
      {std::string(2000, 'e'), std::string(2000, 'e')},
      {std::string(2001, 'e'), std::string(2000, 'e')},
      // Two bytes each, one character each.
      {accented, accented.substr(0, 4000)},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto result = ToolResult::from_outcome(Error{c.error});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, c.kept) << support::count_chars(c.error);
  }
}

TEST(ToolResult, JsonPutsOkFirst) {
  // Compares the dumped text because comparing JSON values would not notice key order.
  EXPECT_EQ(to_json(ToolResult{true, "done"}).dump(), R"({"ok":true,"output":"done"})");
  EXPECT_EQ(to_json(ToolResult{false, "no"}).dump(), R"({"ok":false,"error":"no"})");
}

}  // namespace
}  // namespace tessik::client
