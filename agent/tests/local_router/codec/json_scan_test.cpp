// The router reads JSON with a reader of its own; it must accept, refuse and
// read exactly what the JSON library's parser does, the nesting limit aside,
// so that no body or stream event is judged differently than before. Each
// text is read both ways and the values written out compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_router/codec/json_text.h"
#include "local_router/codec/pooled_json.h"
#include "support/json_write.h"

namespace tessik::local_router::codec {
namespace {

// The library's verdict with the nesting limit parse_json keeps.
std::optional<nlohmann::json> library_read(const std::string& text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  if (deepest > kMaxJsonDepth) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

TEST(JsonScan, ReadsAndRefusesWhatTheLibraryDoes) {
  const std::vector<std::string> texts = {
      // Values and numbers.
      "0",
      "-0",
      "1",
      "-1",
      "1.5",
      "-1.5e300",
      "1e5",
      "1E-2",
      "2.5E+3",
      "0.000001",
      "123456789012345678901234",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1e999",
      "-1e999",
      "4.9e-330",
      "true",
      "false",
      "null",
      " \t\r\n7 \n",
      // Strings.
      R"("")",
      R"("plain")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u00e9\u00E9")",
      R"("\ud83d\ude00")",
      R"("\u0000x")",
      "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac\"",
      "\"\x7f\"",
      // Containers, repeats, white space, a byte order mark.
      "{}",
      "[]",
      R"({"a":1,"b":[1,2,{"c":null}]})",
      R"({"a":1,"a":2})",
      R"({"b":{"x":1},"b":[true]})",
      "[ 1 , 2 ]",
      "{ \"a\" : [ ] , \"b\" : { } }",
      "\xef\xbb\xbf{\"bom\":true}",
      R"({"model":"llama3","messages":[{"role":"user","content":"hi"}],"stream":true})",
      // Refused.
      "",
      " ",
      "01",
      "+1",
      ".5",
      "1.",
      "1e",
      "1e+",
      "-",
      "--1",
      "0x10",
      "tru",
      "nulll",
      "nul",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "{a:1}",
      "{'a':1}",
      "[",
      "{",
      "]",
      "[1]]",
      "\"open",
      R"("\x")",
      R"("\u12")",
      R"("\u12G4")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\ud800x")",
      "\"a\nb\"",
      "\"\x01\"",
      "\"\xc0\x80\"",
      "\"\xc1\xbf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf5\x80\x80\x80\"",
      "\"\xe2\x82\"",
      "\"\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xe0\x80\x80\"",
      "\"\xf0\x80\x80\x80\"",
      "1 2",
      "{} x",
      "[1]\x01",
      "\xef\xbb{}",
      "/* c */1",
      "NaN",
      "Infinity",
      // Nesting at and past the limit.
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
  };
  for (const auto& text : texts) {
    const auto expected = library_read(text);
    const auto ours = parse_json(text);
    ASSERT_EQ(ours.has_value(), expected.has_value()) << "[" << text << "]";
    const auto pooled = parse_pooled_json(text);
    ASSERT_EQ(pooled.has_value(), expected.has_value()) << "[" << text << "]";
    const auto node = parse_node(text);
    ASSERT_EQ(node.has_value(), expected.has_value()) << "[" << text << "]";
    if (!expected) continue;
    const auto written = support::json::compact(*expected);
    EXPECT_EQ(support::json::compact(*ours), written) << "[" << text << "]";
    std::string pooled_written;
    append_compact(*pooled, pooled_written);
    EXPECT_EQ(pooled_written, written) << "[" << text << "]";
    EXPECT_EQ(support::json::compact(support::json::to_value(*node)), written) << "[" << text << "]";
  }
}

TEST(JsonScan, NumbersKeepTheLibrarysKinds) {
  for (const auto& [text, kind] : std::vector<std::pair<std::string, nlohmann::json::value_t>>{
           {"5", nlohmann::json::value_t::number_unsigned},
           {"-5", nlohmann::json::value_t::number_integer},
           {"-0", nlohmann::json::value_t::number_integer},
           {"5.0", nlohmann::json::value_t::number_float},
           {"99999999999999999999", nlohmann::json::value_t::number_float}}) {
    EXPECT_EQ(parse_json(text)->type(), kind) << text;
    EXPECT_EQ(parse_pooled_json(text)->type(), kind) << text;
  }
}

}  // namespace
}  // namespace tessik::local_router::codec
