/*
 * Checks how app_name reads an application name from JSON, either as an object with a name field
 * or as a one-element array, and answers with the trimmed name or an exact error text. The table
 * covers shape and type errors; the length limit and the NUL byte are tested below it with strings
 * built in code.
 */
#include "tools/launch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/child_process.h"
#include "test_support/fake_launcher.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::tools::launch {
namespace {

using namespace std::chrono_literals;
using namespace support::asio::experimental::awaitable_operators;
using support::awaitable;

TEST(AppName, ReadsAndChecksTheName) {
  struct Case {
    const char* arguments;
    std::string expected;  // the name, or the error
    bool ok;
  };
  const Case cases[] = {
      {R"({"name":"  Safari  "})", "Safari", true},
      {R"(["Visual Studio Code"])", "Visual Studio Code", true},
      {R"({"name":""})", "invalid arguments: name must not be empty", false},
      {R"({"name":" \t "})", "invalid arguments: name must not be empty", false},
      {R"({})", "invalid arguments: missing field `name`", false},
      {"null", "invalid arguments: invalid type: null, expected struct NameArgs", false},
      {"[]", "invalid arguments: invalid length 0, expected struct NameArgs with 1 element", false},
      {R"({"name":"Safari","app":"x"})", "invalid arguments: unknown field `app`, expected `name`", false},
      {R"({"name":7})", "invalid arguments: invalid type: integer `7`, expected a string", false},
  };
  for (const auto& c : cases) {
    auto r = app_name(nlohmann::json::parse(c.arguments));
    // A mismatch ends the test here, because the next line reads the value or the error according
    // to c.ok and not to r itself.
    ASSERT_EQ(r.ok(), c.ok) << c.arguments;
    EXPECT_EQ(c.ok ? *r : r.error(), c.expected) << c.arguments;
  }
  // The limit is inclusive: 100 characters pass and 101 are refused.
  EXPECT_EQ(*app_name({{"name", std::string(100, 'a')}}), std::string(100, 'a'));
  EXPECT_EQ(app_name({{"name", std::string(101, 'a')}}).error(),
            "invalid arguments: name is longer than 100 characters");
  // The explicit length 3 keeps the NUL and the b; built from the bare literal, the string would
  // end after a and be a valid name.
  EXPECT_EQ(app_name({{"name", std::string("a\0b", 3)}}).error(), "invalid arguments: name contains a NUL byte");
}

}  // namespace
}  // namespace tessik::tools::launch
