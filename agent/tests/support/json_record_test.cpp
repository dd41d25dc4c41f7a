#include "support/json_record.h"

#include <gtest/gtest.h>

#include <map>

namespace tessik::support::json {
namespace {

enum class Choice { Allow, Ask, Deny };
inline auto json_schema(Tag<Choice>) {
  return enumeration<Choice>("Choice", {{"allow", Choice::Allow}, {"ask", Choice::Ask}, {"deny", Choice::Deny}});
}

struct Empty {};
inline auto json_schema(Tag<Empty>) { return record<Empty>("Empty", {.array_form = true}); }

struct Pair {
  std::string path;
  std::optional<std::uint16_t> depth;
};
inline auto json_schema(Tag<Pair>) {
  return record<Pair>("Pair", {.array_form = true}, field("path", &Pair::path), field("depth", &Pair::depth));
}

struct Settings {
  std::map<std::string, Choice> rules;
  bool enabled = true;
  std::vector<std::string> names;
};
inline auto json_schema(Tag<Settings>) {
  return record<Settings>("Settings", {}, field_or_default("rules", &Settings::rules),
                          field_or_default("enabled", &Settings::enabled), field_or_default("names", &Settings::names));
}

struct Loose {
  int value = 0;
};
inline auto json_schema(Tag<Loose>) { return record<Loose>("Loose", {.ignore_unknown = true}, field("value", &Loose::value)); }

struct Case {
  const char* text;
  const char* error;  // nullptr: reads fine
};

TEST(JsonRecord, PairMessages) {
  const Case cases[] = {
      {R"({"path":"/a"})", nullptr},
      {R"({"path":"/a","depth":null})", nullptr},
      {R"(["/a", 3])", nullptr},
      {R"({})", "missing field `path` at line 1 column 2"},
      {R"({"path":"/a","x":1})", "unknown field `x`, expected `path` or `depth` at line 1 column 16"},
      {R"({"path":"/a","path":"/b"})", "duplicate field `path` at line 1 column 19"},
      {R"({"path":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"path":"/a","depth":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 24"},
      {R"({"path":"/a","depth":1.0})", "invalid type: floating point `1.0`, expected u16 at line 1 column 24"},
      {R"({"path":"/a","depth":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 23"},
      {R"({"path":"/a","depth":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 26"},
      {"null", "invalid type: null, expected struct Pair at line 1 column 4"},
      {R"(["/a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 6"},
      {R"(["/a",1,2])", "invalid length 3, expected fewer elements in array at line 1 column 10"},
      {"{\n  \"path\": true\n}", "invalid type: boolean `true`, expected a string at line 2 column 14"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"path":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"path":"/a"} x)", "trailing characters at line 1 column 15"},
      {R"({"path" "/a"})", "expected `:` at line 1 column 12"},
      {R"({"path":"/a",})", "trailing comma at line 1 column 14"},
      {R"({"path":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"path":x})", "expected value at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Pair>(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    }
  }
}

TEST(JsonRecord, ReadsFieldsAndDefaults) {
  auto r = read_text<Pair>(R"(["/x", 7])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->path, "/x");
  EXPECT_EQ(r->depth, 7);

  auto s = read_text<Settings>(R"({"names":["a","b"]})");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->names, (std::vector<std::string>{"a", "b"}));

  // A map keeps the last of a repeated key, as a plain JSON value does.
  auto m = read_text<Settings>(R"({"rules":{"a":"deny","a":"ask"}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->rules.at("a"), Choice::Ask);

  EXPECT_TRUE(read_text<Loose>(R"({"value":1,"other":2})").ok());
}

TEST(JsonRecord, EnumAndEmptyRecordMessages) {
  const Case cases[] = {
      {R"({"rules":{"t":"maybe"}})", "unknown variant `maybe`, expected one of `allow`, `ask`, `deny` at line 1 column 21"},
      {R"({"rules":{"t":1}})", "invalid type: integer `1`, expected enum Choice at line 1 column 15"},
      {R"({"rules":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Settings>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(read_value<Empty>(nlohmann::json::parse(R"({"a":1})")).error(),
            "unknown field `a`, there are no fields");
  EXPECT_EQ(read_value<Empty>(nullptr).error(), "invalid type: null, expected struct Empty");
  EXPECT_TRUE(read_value<Empty>(nlohmann::json::object()).ok());
  EXPECT_TRUE(read_value<Empty>(nlohmann::json::array()).ok());
}

TEST(JsonRecord, ValuesCarryNoPosition) {
  auto r = read_value<Pair>(nlohmann::json::parse(R"({"path":"/a","depth":"3"})"));
  EXPECT_EQ(r.error(), "invalid type: string \"3\", expected u16");
}

TEST(JsonRecord, DeepNestingIsRefused) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonRecord, ExpectedListForThreeOrMoreFields) {
  auto r = read_text<Settings>(R"({"x":1})");
  EXPECT_EQ(r.error(), "unknown field `x`, expected one of `rules`, `enabled`, `names` at line 1 column 4");
}

TEST(JsonTree, PositionsAcrossLines) {
  auto node = parse("{\n  \"a\": [1, 2],\n  \"b\": 3\n}");
  ASSERT_TRUE(node.ok());
  ASSERT_EQ(node->members.size(), 2u);
  EXPECT_EQ(node->members[1].key_end.line, 3u);
  EXPECT_EQ(node->members[1].key_end.column, 5u);
  EXPECT_EQ(node->members[1].value.end.column, 8u);
}

}  // namespace
}  // namespace tessik::support::json

namespace tessik::support::json {
namespace {

// A value type that reads itself: only a string of digits.
struct Digits {
  std::string text;
};
Check json_read(const Node& node, Digits& out) {
  if (node.kind != Kind::String || node.text.find_first_not_of("0123456789") != std::string::npos)
    return ReadError{"expected digits", node.end};
  out.text = node.text;
  return std::nullopt;
}
struct WithDigits {
  Digits code;
};
inline auto json_schema(Tag<WithDigits>) {
  return record<WithDigits>("WithDigits", {}, field("code", &WithDigits::code));
}

TEST(JsonRecord, TypesThatReadThemselves) {
  EXPECT_EQ(read_text<WithDigits>(R"({"code":"0042"})")->code.text, "0042");
  EXPECT_EQ(read_text<WithDigits>(R"({"code":"42a"})").error(), "expected digits at line 1 column 13");
  EXPECT_EQ(read_text<WithDigits>(R"({})").error(), "missing field `code` at line 1 column 2");
}

}  // namespace
}  // namespace tessik::support::json
