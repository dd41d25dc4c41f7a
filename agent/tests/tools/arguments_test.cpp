/*
 * Pins down how tool arguments are read: parse turns JSON into a record or words an error, bounded
 * and capped check the length and content of single strings, and truncate_chars shortens a text.
 * The small records at the top bring out the different wordings of the messages, which change with
 * the number of fields. Most tests run through a table of inputs and expected errors.
 */
#include "tools/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace tessik::tools {
namespace {

using namespace std::string_literals;

// Records shaped like the tools' own: no fields, one field, an optional
// field, two fields.
struct NoArgs {};
// The overload is picked by its Tag parameter and sits in the namespace of the struct, where
// argument-dependent lookup can find it. The name given as text is the one error messages show,
// and array_form lets an array take the place of the object.
inline auto json_schema(support::json::Tag<NoArgs>) {
  return support::json::record<NoArgs>("NoArgs", {.array_form = true});
}

struct PathArgs {
  std::string path;
};
inline auto json_schema(support::json::Tag<PathArgs>) {
  return support::json::record<PathArgs>("PathArgs", {.array_form = true},
                                         support::json::field("path", &PathArgs::path));
}

// An optional field may be missing or null; both are accepted.
struct DescribeArgs {
  std::optional<std::uint32_t> maxDepth;
};
inline auto json_schema(support::json::Tag<DescribeArgs>) {
  return support::json::record<DescribeArgs>("DescribeArgs", {.array_form = true},
                                             support::json::field("maxDepth", &DescribeArgs::maxDepth));
}

struct ScriptArgs {
  std::string script;
  std::string purpose;
};
// The order of the fields here is the order of the values in the array form and of the names in an
// unknown-field message.
inline auto json_schema(support::json::Tag<ScriptArgs>) {
  return support::json::record<ScriptArgs>("ScriptArgs", {.array_form = true},
                                           support::json::field("script", &ScriptArgs::script),
                                           support::json::field("purpose", &ScriptArgs::purpose));
}

struct ThreeArgs {
  std::string a, b, c;
};
inline auto json_schema(support::json::Tag<ThreeArgs>) {
  return support::json::record<ThreeArgs>("ThreeArgs", {.array_form = true}, support::json::field("a", &ThreeArgs::a),
                                          support::json::field("b", &ThreeArgs::b),
                                          support::json::field("c", &ThreeArgs::c));
}

struct Case {
  const char* arguments;
  const char* error;  // nullptr: accepted
};

// T can't be deduced from the cases, so each call names it. ASSERT_FALSE leaves this function but
// not the test: the rest of this table is skipped, and later tables still run.
template <class T>
void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto parsed = parse<T>(nlohmann::json::parse(c.arguments));
    if (c.error) {
      ASSERT_FALSE(parsed.ok()) << c.arguments;
      EXPECT_EQ(parsed.error(), c.error) << c.arguments;
    } else {
      EXPECT_TRUE(parsed.ok()) << c.arguments << ": " << parsed.error();
    }
  }
}

TEST(ToolArguments, RecordsWithoutFields) {
  // An empty object or array will do, but null won't: a record without fields still needs a
  // container.
  expect_cases<NoArgs>({
      {"{}", nullptr},
      {"[]", nullptr},
      {"null", "invalid arguments: invalid type: null, expected struct NoArgs"},
      {R"({"x":1})", "invalid arguments: unknown field `x`, there are no fields"},
      {"[1]", "invalid arguments: invalid length 1, expected fewer elements in array"},
      {R"("text")", "invalid arguments: invalid type: string \"text\", expected struct NoArgs"},
  });
}

TEST(ToolArguments, RecordMessagesNameTheStructAndItsFields) {
  // Arrays of the wrong length get two messages: too short names the struct and the count it
  // needs, too long asks for fewer elements. Values aren't converted, so a null, array or object
  // is refused where a string is due.
  expect_cases<PathArgs>({
      {R"({"path":"/a"})", nullptr},
      {R"(["/a"])", nullptr},
      {"{}", "invalid arguments: missing field `path`"},
      {"null", "invalid arguments: invalid type: null, expected struct PathArgs"},
      {"3", "invalid arguments: invalid type: integer `3`, expected struct PathArgs"},
      {"[]", "invalid arguments: invalid length 0, expected struct PathArgs with 1 element"},
      {R"(["/a","/b"])", "invalid arguments: invalid length 2, expected fewer elements in array"},
      {R"({"path":"/a","extra":true})", "invalid arguments: unknown field `extra`, expected `path`"},
      {R"({"path":null})", "invalid arguments: invalid type: null, expected a string"},
      {R"({"path":["/a"]})", "invalid arguments: invalid type: sequence, expected a string"},
      {R"({"path":{}})", "invalid arguments: invalid type: map, expected a string"},
  });
  // A number that is out of range is an invalid value, as -1 is for u32, while the text "3" is an
  // invalid type and isn't read as a number.
  expect_cases<DescribeArgs>({
      {"{}", nullptr},
      {R"({"maxDepth":null})", nullptr},
      {R"({"maxDepth":3,"depth":1})", "invalid arguments: unknown field `depth`, expected `maxDepth`"},
      {R"({"maxDepth":-1})", "invalid arguments: invalid value: integer `-1`, expected u32"},
      {R"({"maxDepth":"3"})", "invalid arguments: invalid type: string \"3\", expected u32"},
  });
  expect_cases<ScriptArgs>({
      {R"(["return 1","test"])", nullptr},
      {R"(["return 1"])", "invalid arguments: invalid length 1, expected struct ScriptArgs with 2 elements"},
      {R"({"script":"x","purpose":"y","z":0})", "invalid arguments: unknown field `z`, expected `script` or `purpose`"},
      {R"({"purpose":"y"})", "invalid arguments: missing field `script`"},
  });
  // All three fields are missing as well, but the unknown one is what gets reported.
  expect_cases<ThreeArgs>({
      {R"({"d":""})", "invalid arguments: unknown field `d`, expected one of `a`, `b`, `c`"},
  });
}

TEST(ToolArguments, ParseLeavesTheArgumentsUnchanged) {
  const auto arguments = nlohmann::json::parse(R"(["/tmp/x"])");
  // A separate copy, since comparing arguments with itself would prove nothing.
  const auto copy = arguments;
  auto parsed = parse<PathArgs>(arguments);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->path, "/tmp/x");
  EXPECT_EQ(arguments, copy);
}

TEST(ToolArguments, BoundedTrimsThenChecks) {
  struct BoundedCase {
    std::string value;
    std::size_t max;
    std::string expected;  // the trimmed value, or the error
    bool ok;
  };
  const std::string hundred(100, 'a');
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string hundred_emoji;
  for (int i = 0; i < 100; ++i) hundred_emoji += emoji;
  // The s suffix keeps the text after the NUL; a plain literal would end at "a" and be accepted.
  const BoundedCase cases[] = {
      {"  Safari  ", 100, "Safari", true},
      {"Final Cut Pro", 100, "Final Cut Pro", true},
      {"     ", 10, "invalid arguments: name must not be empty", false},
      {"\t\n \xE3\x80\x80", 10, "invalid arguments: name must not be empty", false},  // ideographic space too
      {"", 10, "invalid arguments: name must not be empty", false},
      {" " + hundred + "\n", 100, hundred, true},  // measured after trimming
      {hundred + "a", 100, "invalid arguments: name is longer than 100 characters", false},
      {hundred_emoji, 100, hundred_emoji, true},  // 400 bytes, 100 characters
      {hundred_emoji + emoji, 100, "invalid arguments: name is longer than 100 characters", false},
      {"a\0b"s, 10, "invalid arguments: name contains a NUL byte", false},
  };
  for (const auto& c : cases) {
    auto r = bounded("name", c.value, c.max);
    // Has to stop on a mismatch: the next line reads the value or the error depending on c.ok, and
    // the wrong one may not be there.
    ASSERT_EQ(r.ok(), c.ok) << c.value;
    EXPECT_EQ(c.ok ? *r : r.error(), c.expected) << c.value;
  }
}

TEST(ToolArguments, CappedChecksLengthBeforeNul) {
  struct CappedCase {
    std::string value;
    std::size_t max;
    const char* error;  // nullptr: accepted
  };
  // Unlike bounded, capped accepts empty and blank text and counts the spaces. The last case
  // breaks both rules, with 6 characters for a limit of 5 and a NUL among them, and the length is
  // reported.
  const CappedCase cases[] = {
      {"", 5, nullptr},
      {"  ", 2, nullptr},  // not trimmed, still within the limit
      {"abcde", 5, nullptr},
      {"abcdef", 5, "invalid arguments: text is longer than 5 characters"},
      {"   ", 2, "invalid arguments: text is longer than 2 characters"},
      {"a\0b"s, 1000, "invalid arguments: text contains a NUL byte"},
      {"abcd\0f"s, 5, "invalid arguments: text is longer than 5 characters"},
  };
  for (const auto& c : cases) {
    auto r = capped("text", c.value, c.max);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.value << ": " << r.error();
    }
  }
}

TEST(ToolArguments, TruncateCharsAppendsANote) {
  EXPECT_EQ(truncate_chars("abcde", 5), "abcde");
  EXPECT_EQ(truncate_chars("", 0), "");
  // 10 characters less the 5 kept leave 5 for the note. The note comes on top of the limit, so the
  // result can be longer than the input.
  EXPECT_EQ(truncate_chars("abcdefghij", 5), "abcde\n\xE2\x80\xA6 [truncated 5 characters]");
  // Characters, not bytes: never cuts inside one.
  EXPECT_EQ(truncate_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\n\xE2\x80\xA6 [truncated 1 characters]");
  // A limit of 0 keeps nothing but the note; the empty string above has nothing to cut and gets
  // none.
  EXPECT_EQ(truncate_chars("abc", 0), "\n\xE2\x80\xA6 [truncated 3 characters]");
}

}  // namespace
}  // namespace tessik::tools
