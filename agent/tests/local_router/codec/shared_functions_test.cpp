/*
 * Checks the small helpers that the codecs share, directly and with literal inputs: cleaning tool
 * call ids, turning a tool input into argument text, reading stop sequences and bounded numbers
 * from a request, and the depth limit of the JSON parser. Field helpers get the root of a freshly
 * read document, and a default JsonRef stands in for a field that is absent.
 */
#include <gtest/gtest.h>

#include "local_router/codec/conversions.h"
#include "local_router/codec/json_text.h"
#include "local_router/codec/request_fields.h"
#include "neutral_json.h"

namespace tessik::local_router::codec {
namespace {

TEST(CodecConversions, ToolCallIdsKeepTheirLengthInCharacters) {
  // The two bytes of ä become one underscore, not two. This id and the next one both end up as
  // "call_1__", so cleaned ids are not unique.
  EXPECT_EQ(sanitize_tool_call_id("call:1/\xC3\xA4"), "call_1__");          // call:1/ä
  EXPECT_EQ(sanitize_tool_call_id("call.1:\xC3\xA9"), "call_1__");          // call.1:é
  EXPECT_EQ(sanitize_tool_call_id("a\xF0\x9F\x98\x80-b_C9"), "a_-b_C9");  // an emoji is one character
  EXPECT_EQ(sanitize_tool_call_id(""), "");
}

TEST(CodecConversions, ToolArgumentsText) {
  JsonDocument scratch;
  const auto read = [&](std::string_view text) { return read_arguments(text, scratch).value(); };
  // A string input passes through untouched even though it is not valid JSON; read_arguments
  // refuses the same text in the last line of this test.
  EXPECT_EQ(tool_arguments(test::input_of(Json("{\"b\": broken"))), "{\"b\": broken");
  // Keys come out sorted at both levels. Below, null, an array and blank text turn into an empty
  // object, while a JSON string gives its contents.
  EXPECT_EQ(tool_arguments(read(R"({"b":1,"a":{"d":2,"c":3}})")), R"({"a":{"c":3,"d":2},"b":1})");
  EXPECT_EQ(tool_arguments(read("null")), "{}");
  EXPECT_EQ(tool_arguments(read("[1]")), "{}");
  EXPECT_EQ(tool_arguments(read(" \n ")), "{}");
  EXPECT_EQ(tool_arguments(read(R"("text")")), "text");
  EXPECT_FALSE(read_arguments("{\"b\": broken", scratch).has_value());
}

// Empty strings are dropped, so ["", "x"] leaves x, and a value with nothing left counts as not
// given. Five empty strings are still refused: the limit of four applies to the list before the
// dropping.
TEST(CodecFields, StopSequences) {
  const struct {
    const char* value;
    std::optional<std::vector<std::string>> stops;  // none when refused
    bool refused;
  } cases[] = {
      {R"("")", std::nullopt, false},         {R"([])", std::nullopt, false},
      {R"(null)", std::nullopt, false},       {R"(["", "x"])", std::vector<std::string>{"x"}, false},
      {R"(["a","b","c","d"])", std::vector<std::string>{"a", "b", "c", "d"}, false},
      {R"(["","","","",""])", std::nullopt, true}, {R"(["a", 1])", std::nullopt, true},
      {R"(7)", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    JsonDocument value;
    ASSERT_TRUE(value.read(c.value));
    auto stops = stop_sequences(value.root(), "stop");
    ASSERT_EQ(stops.ok(), !c.refused);
    if (stops.ok()) {
      ASSERT_EQ(stops->has_value(), c.stops.has_value());
      if (c.stops) {
        EXPECT_EQ(std::vector<std::string>((*stops)->begin(), (*stops)->end()), *c.stops);
      }
    } else {
      EXPECT_EQ(stops.failure(), invalid("stop must be a string or a list of up to 4 strings.", "stop"));
    }
  }
  EXPECT_FALSE(stop_sequences(JsonRef(), "stop")->has_value());
}

TEST(CodecFields, NumbersKeepTheirRanges) {
  JsonDocument half, two, text;
  ASSERT_TRUE(half.read("0.5") && two.read("2") && text.read("\"1\""));
  // Both bounds are inclusive: 2 passes with a maximum of 2 and fails with a maximum of 1. The
  // message quotes the bounds passed in, and the string "1" is not converted.
  EXPECT_EQ(*optional_number(half.root(), "top_p", 0, 1), 0.5);
  EXPECT_EQ(*optional_number(two.root(), "temperature", 0, 2), 2.0);
  EXPECT_EQ(optional_number(two.root(), "temperature", 0, 1).failure().message,
            "temperature must be a number between 0 and 1.");
  EXPECT_EQ(optional_number(text.root(), "temperature", 0, 2).failure().message,
            "temperature must be a number between 0 and 2.");
  EXPECT_FALSE(optional_number(JsonRef(), "top_p", 0, 1)->has_value());
}

TEST(CodecJsonText, NestingIsBounded) {
  // Depth 2 gives "[[]]", so the argument equals the nesting level and the two checks sit exactly
  // on either side of the limit.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)).has_value());
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(500, '[') + "\\\"\"]").has_value());
  EXPECT_FALSE(parse_json("{\"a\": ").has_value());
  EXPECT_FALSE(parse_json("").has_value());
}

}  // namespace
}  // namespace tessik::local_router::codec
