/*
 * Checks how an Invocation turns its JSON arguments into typed values, and the exact error text it
 * gives when it cannot. A call is built from a JSON literal, one argument is read from it, and the
 * result is flattened to a single string, so that one table can compare successes and failures
 * alike. The last two tests build their calls by hand, for arguments that are not an object and
 * for state that is still null.
 */
#include "desktop/commands/invocation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessik::desktop::commands {
namespace {

// A malformed literal makes parse throw, so a typing mistake in a case ends the test with an
// exception and is not taken for an argument error.
Invocation call_with(const char* args) {
  return Invocation{.command = "walkthrough_log", .window = "main", .args = nlohmann::json::parse(args)};
}

// Reads one argument as T and gives the value as JSON text, or the error.
template <class T>
std::string read_required(const char* args, const char* key = "value") {
  // The Invocation is a temporary that is gone after this statement, so the result has to hold its
  // own copy of the value.
  auto read = call_with(args).arg<T>(key);
  if (!read) return read.error();
  // dump() puts quotes round text, while errors come back bare, so a string value cannot be
  // mistaken for an error message.
  return nlohmann::json(*read).dump();
}

// Has three outcomes: the error, a bare none for an absent or null argument, or the JSON text. A
// string argument holding none would come back in quotes.
template <class T>
std::string read_optional(const char* args, const char* key = "value") {
  auto read = call_with(args).optional_arg<T>(key);
  if (!read) return read.error();
  return read->has_value() ? nlohmann::json(**read).dump() : "none";
}

TEST(Arguments, RequiredValuesOfEachKind) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::string prefix = "invalid args `value` for command `walkthrough_log`: ";
  // The wording separates a wrong kind from a wrong range: 1.5 for a u64 is an invalid type, -1 an
  // invalid value. 2.0 is refused although it is whole, because the JSON number was written as a
  // fraction. 65535 fits u16 and 65536 is the first that does not. A bad list element is reported
  // by its own type, without its position.
  const Case cases[] = {
      // missing key
      {read_required<std::string>(R"({})"), prefix + "command walkthrough_log missing required key value"},
      {read_required<std::string>(R"({"Value": "x"})"), prefix + "command walkthrough_log missing required key value"},
      // text
      {read_required<std::string>(R"({"value": "Grüße"})"), R"("Grüße")"},
      {read_required<std::string>(R"({"value": null})"), prefix + "invalid type: null, expected a string"},
      {read_required<std::string>(R"({"value": {"a": 1}})"), prefix + "invalid type: map, expected a string"},
      {read_required<std::string>(R"({"value": 7})"), prefix + "invalid type: integer `7`, expected a string"},
      // bool
      {read_required<bool>(R"({"value": true})"), "true"},
      {read_required<bool>(R"({"value": "true"})"), prefix + "invalid type: string \"true\", expected a boolean"},
      {read_required<bool>(R"({"value": 1})"), prefix + "invalid type: integer `1`, expected a boolean"},
      // unsigned integers: fractions, signs and limits
      {read_required<std::uint64_t>(R"({"value": 15})"), "15"},
      {read_required<std::uint64_t>(R"({"value": 18446744073709551615})"), "18446744073709551615"},
      {read_required<std::uint64_t>(R"({"value": 1.5})"), prefix + "invalid type: floating point `1.5`, expected u64"},
      {read_required<std::uint64_t>(R"({"value": 2.0})"), prefix + "invalid type: floating point `2.0`, expected u64"},
      {read_required<std::uint64_t>(R"({"value": -1})"), prefix + "invalid value: integer `-1`, expected u64"},
      {read_required<std::uint16_t>(R"({"value": 65535})"), "65535"},
      {read_required<std::uint16_t>(R"({"value": 65536})"), prefix + "invalid value: integer `65536`, expected u16"},
      {read_required<std::uint8_t>(R"({"value": "3"})"), prefix + "invalid type: string \"3\", expected u8"},
      // any number
      {read_required<double>(R"({"value": 1.25})"), "1.25"},
      {read_required<double>(R"({"value": 3})"), "3.0"},
      {read_required<double>(R"({"value": "fast"})"), prefix + "invalid type: string \"fast\", expected f64"},
      // list of text
      {read_required<std::vector<std::string>>(R"({"value": ["/a", "/b"]})"), R"(["/a","/b"])"},
      {read_required<std::vector<std::string>>(R"({"value": []})"), "[]"},
      {read_required<std::vector<std::string>>(R"({"value": "/a"})"),
       prefix + "invalid type: string \"/a\", expected a sequence"},
      {read_required<std::vector<std::string>>(R"({"value": ["/a", 2]})"),
       prefix + "invalid type: integer `2`, expected a string"},
      // any JSON value, null included
      {read_required<nlohmann::json>(R"({"value": {"b": [1, null]}})"), R"({"b":[1,null]})"},
      {read_required<nlohmann::json>(R"({"value": null})"), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Arguments, OptionalValuesMayBeAbsentOrNull) {
  const std::string prefix = "invalid args `value` for command `walkthrough_log`: ";
  EXPECT_EQ(read_optional<std::string>(R"({})"), "none");
  EXPECT_EQ(read_optional<std::string>(R"({"value": null})"), "none");
  EXPECT_EQ(read_optional<std::string>(R"({"value": "done"})"), R"("done")");
  // Only absence and null count as none; false is a value of the wrong type and stays an error.
  EXPECT_EQ(read_optional<std::string>(R"({"value": false})"),
            prefix + "invalid type: boolean `false`, expected a string");
  EXPECT_EQ(read_optional<double>(R"({"value": 0.5})"), "0.5");
}

TEST(Arguments, AnythingButAnObjectHoldsNoArguments) {
  // The text id is an element of this array, not a key, so a required read reports a missing key
  // and an optional read succeeds with nothing.
  Invocation call{.command = "decide", .window = "main", .args = nlohmann::json::array({"id", true})};
  EXPECT_EQ(call.arg<std::string>("id").error(),
            "invalid args `id` for command `decide`: command decide missing required key id");
  EXPECT_FALSE(call.optional_arg<std::string>("id")->has_value());
}

// Both calls use the same Invocation and key, so only the pointer decides: null gives the error,
// and a set one gives access to the 4 it holds.
TEST(Arguments, StateThatSetupHasNotMadeIsRefused) {
  Invocation call{.command = "activity", .window = "main"};
  std::shared_ptr<int> missing;
  EXPECT_EQ(call.managed(missing, "state").error(),
            "state not managed for field `state` on command `activity`. You must call `.manage()` before using "
            "this command");
  auto present = std::make_shared<int>(4);
  EXPECT_EQ(*call.managed(present, "state").value(), 4);
}

}  // namespace
}  // namespace tessik::desktop::commands
