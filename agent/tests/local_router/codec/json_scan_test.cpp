// The router reads JSON with a reader of its own; it must accept, refuse and
// read exactly what the JSON library's parser does, the nesting limit aside,
// so that no body or stream event is judged differently than before. Each
// text is read both ways and the values written out compared: the router's
// document is written straight from what it read, with the library's key
// order, repeats and number forms.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "local_router/codec/json_document.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/json_text.h"
#include "support/json_write.h"

namespace tessik::local_router::codec {
namespace {

std::string written(const JsonDocument& document) {
  std::string out;
  append_canonical(document.root(), out);
  return out;
}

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

// {"a":{"a":...{}}}, `depth` objects deep.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  text.append(depth - 1, '}');
  return text;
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
      "True",
      "NULL",
      "-01",
      "1e1.5",
      "1.5e",
      "0.e1",
      "\f1",
      "\v1",
      "\xc2\xa0"
      "1",
      "\xef\xbb\xbf",
      "\xef\xbb\xbf\xef\xbb\xbf"
      "1",
      // More numbers: huge, tiny, long, exponents with leading zeros.
      "1e05",
      "-0.0",
      "0e0",
      "1E+400",
      "1e99999999999999999999",
      "1e-99999999999999999999",
      "-1e-400",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      std::string(400, '9'),
      "-" + std::string(400, '9'),
      "0." + std::string(1000, '0') + "1",
      std::string(400, '9') + ".5e-100",
      "[1e400]",
      "{\"a\":-1e400}",
      // More escapes and UTF-8, in values and in keys.
      R"("\U0041")",
      R"("\a")",
      R"("\0")",
      R"("\'")",
      R"("\u")",
      R"("\u00")",
      "\"\\",
      "\"abc\\\"",
      R"("\ud800\ud800")",
      R"("\uDBFF\uDFFF")",
      R"("\udbff\udfff")",
      R"("\uD834\uDD1E")",
      R"("\ud800\u")",
      R"({"\u00e9":1})",
      R"({"\udc00":1})",
      "{\"\xff\":1}",
      "{\"\":1}",
      "\"\xfe\"",
      "\"\xff\"",
      "\"\xc3\"",
      "\"\xc3\xa9\xa9\"",
      "\"\xf0\x9f\x98\"",
      "\"\xf4\x8f\xbf\xbf\"",
      "\"\xee\x80\x80\"",
      "\"\xed\x9f\xbf\"",
      "\"\xed\xbf\xbf\"",
      "\xc3\xa9",
      std::string("\"a\0b\"", 5),
      // Nesting at and past the limit, of arrays, objects and both, closed or not.
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
      nested_objects(kMaxJsonDepth),
      nested_objects(kMaxJsonDepth + 1),
      std::string(kMaxJsonDepth / 2, '[') + nested_objects(kMaxJsonDepth / 2) + std::string(kMaxJsonDepth / 2, ']'),
      std::string(kMaxJsonDepth / 2 + 1, '[') + nested_objects(kMaxJsonDepth / 2) +
          std::string(kMaxJsonDepth / 2 + 1, ']'),
      std::string(kMaxJsonDepth, '['),
      std::string(100000, '['),
      std::string(100000, '[') + std::string(100000, ']'),
      "[\"" + std::string(kMaxJsonDepth + 1, '[') + "\"]",
  };
  for (const auto& text : texts) {
    const auto expected = library_read(text);
    const auto ours = parse_json(text);
    ASSERT_EQ(ours.has_value(), expected.has_value()) << "[" << text << "]";
    JsonDocument document;
    ASSERT_EQ(document.read(text), expected.has_value()) << "[" << text << "]";
    if (!expected) continue;
    const auto library = support::json::compact(*expected);
    EXPECT_EQ(support::json::compact(*ours), library) << "[" << text << "]";
    EXPECT_EQ(written(document), library) << "[" << text << "]";
  }
}

// The library takes a zero byte for the end of the text and reads a value
// followed by one and anything at all; the router refuses such a text, so
// that what it judged is all that the upstream gets.
TEST(JsonScan, RefusesAZeroByteAfterTheValueThatTheLibraryStopsAt) {
  for (const auto& text : std::vector<std::string>{
           std::string("{}\0", 3),
           std::string("{}\0{\"model\":\"other\"}", 20),
           std::string("[1]\0x", 5),
           std::string("1\0 2", 4),
       }) {
    ASSERT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << "[" << text << "]";
    EXPECT_FALSE(parse_json(text)) << "[" << text << "]";
    EXPECT_FALSE(JsonDocument().read(text)) << "[" << text << "]";
  }
}

// A repeated key counts with its last value, as in the library's value:
// a lookup finds it, and the object is written with each key once, for
// small objects and large ones, repeats anywhere, and objects of many
// members one after another at the same depth.
TEST(JsonScan, RepeatedKeysCountWithTheirLastValue) {
  // {"k0":0,...} with `count` members, named by `name(i)`, valued i.
  const auto object = [](int count, auto name) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += fmt::format(R"({}"{}":{})", i ? "," : "", name(i), i);
    return text + "}";
  };
  const auto plain = [](int i) { return fmt::format("k{}", i); };
  const auto every_third_repeats = [](int i) { return fmt::format("k{}", i % 3 == 2 ? i / 3 : i); };
  const auto back_and_forth = [](int i) { return fmt::format("k{}", i % 20 < 10 ? i % 20 : 19 - i % 20); };
  const std::vector<std::string> texts = {
      object(15, plain),
      object(16, plain),
      object(17, every_third_repeats),
      object(40, back_and_forth),
      object(300, every_third_repeats),
      R"({"k17":"a","k0":"b",)" + object(30, plain).substr(1),
      R"({"a":)" + object(30, every_third_repeats) + R"(,"b":)" + object(30, back_and_forth) + R"(,"a":)" +
          object(18, plain) + "}",
      "[" + object(20, every_third_repeats) + "," + object(20, back_and_forth) + "," + object(5, plain) + "]",
      R"({"x":1,"k1":2,"x":3})",
  };
  for (const auto& text : texts) {
    JsonDocument document;
    ASSERT_TRUE(document.read(text)) << text;
    const auto expected = nlohmann::json::parse(text);
    EXPECT_EQ(written(document), support::json::compact(expected)) << text;
    if (!expected.is_object()) continue;
    for (const auto& [key, value] : expected.items()) {
      std::string found;
      append_canonical(document.root().member(key), found);
      EXPECT_EQ(found, support::json::compact(value)) << key << " in " << text;
    }
  }
}

TEST(JsonScan, NumbersKeepTheLibrarysKinds) {
  using Kind = nlohmann::json::value_t;
  for (const auto& [text, kind, ours] : std::vector<std::tuple<std::string, Kind, JsonKind>>{
           {"5", Kind::number_unsigned, JsonKind::Unsigned},
           {"-5", Kind::number_integer, JsonKind::Signed},
           {"-0", Kind::number_integer, JsonKind::Signed},
           {"5.0", Kind::number_float, JsonKind::Float},
           {"99999999999999999999", Kind::number_float, JsonKind::Float}}) {
    EXPECT_EQ(parse_json(text)->type(), kind) << text;
    JsonDocument document;
    ASSERT_TRUE(document.read(text));
    EXPECT_EQ(document.root().kind(), ours) << text;
  }
}

// Doubles come out in the library's forms, whatever their size.
TEST(JsonScan, DoublesAreWrittenAsTheLibraryWritesThem) {
  for (const double value : {0.0, -0.0, 0.5, 1.0, 2.0, 1e-5, 1e-4, 0.1, 1.0 / 3, 123456789012345.0, 1e15, 1e16, 1e21,
                             1e300, -1.5e-300, 5e-324, 1.7976931348623157e308}) {
    std::string ours;
    append_double(value, ours);
    EXPECT_EQ(ours, nlohmann::json(value).dump()) << value;
  }
}

// Writing a member over: the pass-through writes the client's body with the
// candidate's model, where the key sorts, or added where it was missing.
TEST(JsonScan, AMemberWrittenOverTakesItsPlaceAmongTheKeys) {
  for (const std::string text : {R"({"model":"a","messages":[],"z":1})", R"({"a":1})", R"({"zz":{"b":2,"a":1}})",
                                 R"({"model":1,"model":"b"})", "{}", R"({"Model":"c","model_x":0})"}) {
    JsonDocument document;
    ASSERT_TRUE(document.read(text));
    std::string ours;
    append_canonical_with(document.root(), "model", "m\"1", ours);
    auto expected = nlohmann::json::parse(text);
    expected["model"] = "m\"1";
    EXPECT_EQ(ours, support::json::compact(expected)) << text;
  }
}

}  // namespace
}  // namespace tessik::local_router::codec
