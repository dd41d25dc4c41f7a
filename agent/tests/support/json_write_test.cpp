#include "support/json_write.h"

#include <gtest/gtest.h>

namespace tessik::support::json {
namespace {

TEST(JsonWrite, FloatForms) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},        {0.5, "0.5"},          {100.0, "100.0"},   {0.00001, "0.00001"},
      {1e-6, "1e-6"},      {1e16, "1e+16"},       {1.5e-7, "1.5e-7"}, {123456789012345.6, "123456789012345.6"},
      {0.0, "0.0"},        {-0.0, "-0.0"},        {-2.25, "-2.25"},   {1e15, "1000000000000000.0"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(format_float(value), text) << text;
}

TEST(JsonWrite, CanonicalSortsKeysAndEscapes) {
  auto v = nlohmann::json::parse(R"({"b":1,"a":[true,null,1.0,-3],"é":"x/\u007f\u0001\n\"\\","B":{}})");
  EXPECT_EQ(canonical(v), "{\"B\":{},\"a\":[true,null,1.0,-3],\"b\":1,\"\xC3\xA9\":\"x/\x7F\\u0001\\n\\\"\\\\\"}");
}

TEST(JsonWrite, PrettyHasTwoSpacesAndNoFinalNewline) {
  nlohmann::ordered_json v = {{"rules", nlohmann::ordered_json::object()}, {"killSwitch", false}};
  EXPECT_EQ(pretty(v), "{\n  \"rules\": {},\n  \"killSwitch\": false\n}");
  EXPECT_EQ(compact(v), R"({"rules":{},"killSwitch":false})");
}

}  // namespace
}  // namespace tessik::support::json
