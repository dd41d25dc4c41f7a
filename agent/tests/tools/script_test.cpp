/*
 * Runs the script tools against a fake osascript in a temporary folder, which records its
 * arguments and input and answers as each test tells it. The script travels on standard input and
 * values as process arguments; the output comes back decoded, trimmed and cut, and a failing exit
 * becomes a sentence for the user. Other tests make the child hang, refuse to read or write too
 * early, and check that neither a timeout nor a dropped call leaves it running. The last test
 * checks argument parsing without any process.
 */
#include "tools/script.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "support/async.h"
#include "test_support/child_process.h"
#include "test_support/fake_program.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::tools::script {
namespace {

using nlohmann::json;

// A piece may take several bytes, so the count stands for characters where the tests measure
// limits.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// run calls the runner directly, without the checks on script and purpose, while tool goes through
// them as a real call does. The fake is created inside dir and options takes its path from the
// fake, so dir, osascript and options must keep this order.
class ScriptRunnerTest : public ::testing::Test {
 protected:
  Result<std::string> run(std::string script, std::vector<std::string> arguments = {}, bool javascript = false) {
    return test::run_async(async, run_osascript(options, std::move(script), std::move(arguments), javascript));
  }
  Result<std::string> tool(const std::string& name, const json& args) {
    return test::run_async(async, name == "run_jxa" ? run_jxa(args, options) : run_applescript(args, options));
  }

  test::TempDir dir;
  test::FakeProgram osascript{dir.path(), "osascript"};
  ScriptOptions options{.program = osascript.program()};
  support::Runtime async{2};
};

TEST_F(ScriptRunnerTest, ScriptGoesToStandardInputAndValuesToTheRunHandler) {
  osascript.answer("1\n");
  EXPECT_EQ(*tool("run_applescript", {{"script", "  return 1\n"}, {"purpose", "test"}}), "1");
  EXPECT_EQ(osascript.arguments(), (std::vector<std::string>{"-"}));
  EXPECT_EQ(osascript.input(), "return 1");  // the trimmed script

  // The language switch comes before the dash, which tells osascript to read the script from
  // standard input; anything after the dash is a value for the script.
  EXPECT_EQ(*tool("run_jxa", json::array({"1 + 1", "sum"})), "1");
  EXPECT_EQ(osascript.arguments(), (std::vector<std::string>{"-l", "JavaScript", "-"}));

  // Values reach the script as arguments, exactly as given.
  EXPECT_EQ(*run("on run argv\nend run", {"a b", "\"quoted\" & 'x'", ""}), "1");
  EXPECT_EQ(osascript.arguments(), (std::vector<std::string>{"-", "a b", "\"quoted\" & 'x'", ""}));
}

// Only newlines are removed from the end, and invalid bytes become the replacement character. The
// cut counts characters: 64'000 euro signs are 192,000 bytes and pass whole, while 70'000 letters
// lose 6000. The runner and the tools differ just for empty output, where the tools put a sentence
// in its place.
TEST_F(ScriptRunnerTest, OutputIsDecodedAndCut) {
  const struct {
    std::string output;
    std::string runner;  // what run_osascript gives
    std::string tool;    // what the tools answer
  } cases[] = {
      {"done\n\n\n", "done", "done"},
      {"\n\n", "", "(script finished with no output)"},
      {"", "", "(script finished with no output)"},
      {"a\r\n", "a\r", "a\r"},  // a carriage return ends the removal
      {"bad \xff byte", "bad \xef\xbf\xbd byte", "bad \xef\xbf\xbd byte"},
      {repeat("\xe2\x82\xac", 64'000) + "\n", repeat("\xe2\x82\xac", 64'000), repeat("\xe2\x82\xac", 64'000)},
      {repeat("x", 70'000), repeat("x", 64'000) + "\n\xe2\x80\xa6 [truncated 6000 characters]",
       repeat("x", 64'000) + "\n\xe2\x80\xa6 [truncated 6000 characters]"},
  };
  for (const auto& c : cases) {
    osascript.answer(c.output);
    EXPECT_EQ(*run("x"), c.runner);
    EXPECT_EQ(*tool("run_applescript", {{"script", "x"}, {"purpose", "p"}}), c.tool);
  }
}

// The Apple event error codes are searched for in the error text, and -1743 wins over -1744 even
// when it comes second. Other errors are trimmed and cut at 1000 characters, so 1500 leave a note
// of 500. Blank text gets a sentence of its own.
TEST_F(ScriptRunnerTest, FailuresBecomeSentences) {
  const std::string denied =
      "macOS blocked this: Automation permission is denied. Enable Tessik under System Settings > Privacy & Security "
      "> Automation, then retry.";
  const std::string waiting =
      "macOS is waiting for the user to answer the Automation permission prompt; retry after answering it.";
  const struct {
    int exit;
    std::string error;
    std::string sentence;
  } cases[] = {
      {1, "execution error: Not authorized to send Apple events to Mail. (-1743)\n", denied},
      {1, "execution error: (-1744) and (-1743)", denied},
      {1, "execution error: (-1744)", waiting},
      {1, "  syntax error: Expected end of line. (-2741)\n", "syntax error: Expected end of line. (-2741)"},
      {1, "", "script failed without an error message"},
      {2, " \n\t", "script failed without an error message"},
      {1, repeat("e", 1500), repeat("e", 1000) + "\n\xe2\x80\xa6 [truncated 500 characters]"},
  };
  for (const auto& c : cases) {
    // Standard output is filled on purpose: after a failing exit it must not show up in the
    // answer.
    osascript.answer("ignored output", c.exit, c.error);
    EXPECT_EQ(run("x").error(), c.sentence) << c.error;
  }
  EXPECT_EQ(describe_failure(""), "script failed without an error message");
}

// Process arguments are C strings that end at the first NUL, so a value holding one would reach
// the script shortened. The explicit length 3 is needed for the same reason, as the string
// constructor would otherwise stop after the a.
TEST_F(ScriptRunnerTest, NulRefusedBeforeAnythingStarts) {
  EXPECT_EQ(run("ok", {"fine", std::string("a\0b", 3)}).error(), "script or arguments contain a NUL byte");
  EXPECT_EQ(run(std::string("a\0b", 3)).error(), "script or arguments contain a NUL byte");
  EXPECT_FALSE(osascript.ran());
}

TEST_F(ScriptRunnerTest, MissingInterpreterCannotStart) {
  options.program = (dir.path() / "no-such-osascript").string();
  EXPECT_EQ(run("return 1").error(), "could not start osascript: No such file or directory (os error 2)");
  // The default is macOS's program, which this computer does not have.
  EXPECT_EQ(ScriptOptions{}.program, "/usr/bin/osascript");
}

TEST_F(ScriptRunnerTest, LongScriptIsWrittenWhileTheOutputsAreDrained) {
  // 20,000 four-byte characters exceed a pipe's buffer, and so does the
  // output this child writes before it reads anything.
  osascript.answer(repeat("o", 300'000), 0, repeat("e", 300'000));
  // If the runner wrote the whole script before reading, both sides would wait forever: the child
  // on its full output pipe and the runner on the full input pipe.
  osascript.write_before_reading();
  // This is also the longest script the tool accepts, 20,000 characters in 80,000 bytes.
  const std::string script = repeat("\xf0\x9d\x84\x9e", 20'000);
  const auto output = tool("run_applescript", {{"script", script}, {"purpose", "long"}});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(osascript.input(), script);
  // The answer is cut at 64'000 characters and ends with a note, so only the part before it is
  // compared.
  EXPECT_EQ(output->substr(0, 64'000), repeat("o", 64'000));
}

TEST_F(ScriptRunnerTest, ChildThatNeverReadsDoesNotHangTheCall) {
  // Short, because the test has to wait for the limit to pass.
  options.time_limit = std::chrono::seconds(1);
  osascript.never_read();
  osascript.hang();
  // 200'000 bytes do not fit a usual pipe buffer, so the write itself gets stuck; the time limit
  // must cover it and not just the wait for the exit.
  EXPECT_EQ(run(repeat("x", 200'000)).error(), "script timed out after 1 seconds");
  const auto pid = test::read_pid(osascript.pid_file());
  ASSERT_TRUE(pid);
  // Checked repeatedly, since the process may vanish a moment after the call has returned.
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(*pid); }));
}

TEST_F(ScriptRunnerTest, AbandonedRunLeavesNoProcess) {
  using namespace support::asio::experimental::awaitable_operators;
  osascript.hang();
  // The lambda captures nothing and gets everything as parameters, which live in the coroutine's
  // frame; options is a reference to the fixture's member, which outlasts the run.
  auto race = [](const ScriptOptions& options, std::filesystem::path pid_file) -> support::awaitable<bool> {
    // The call is dropped as soon as the child runs, as the kill switch does.
    std::string script = "x";
    std::vector<std::string> none;
    auto outcome = co_await (run_osascript(options, std::move(script), std::move(none), false) ||
                             test::wait_for_pid(std::move(pid_file)));
    // The operator cancels the slower side. Index 1 means that the child's pid was seen first, so
    // the script run was the one dropped.
    co_return outcome.index() == 1;
  };
  auto abandon = [&]() -> support::awaitable<bool> {
    // One strand for both sides keeps a cancellation from running at the same time as the handlers
    // of the side it cancels.
    co_return co_await support::on_strand(race(options, osascript.pid_file()));
  };
  EXPECT_TRUE(test::run_async(async, abandon()));
  const auto pid = test::read_pid(osascript.pid_file());
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(*pid); }));
}

// The case with an empty script and a purpose of 201 characters has two faults and must report the
// purpose. A missing purpose reads differently by form: an object names the field, an array gives
// its length.
TEST(ScriptArgsTest, PurposeIsCheckedFirstThenTheScript) {
  const struct {
    json args;
    std::string result;  // the trimmed script, or the error
  } cases[] = {
      {{{"script", " return 1 "}, {"purpose", "p"}}, "return 1"},
      {json::array({"return 2", "p"}), "return 2"},
      {{{"script", ""}, {"purpose", std::string(201, 'p')}},
       "invalid arguments: purpose is longer than 200 characters"},
      {{{"script", " \n "}, {"purpose", "p"}}, "invalid arguments: script must not be empty"},
      {{{"script", std::string(20'001, 's')}, {"purpose", "p"}},
       "invalid arguments: script is longer than 20000 characters"},
      {{{"script", "x"}, {"purpose", "   "}}, "invalid arguments: purpose must not be empty"},
      {{{"script", "x"}}, "invalid arguments: missing field `purpose`"},
      {{{"script", "x"}, {"purpose", "p"}, {"language", "js"}},
       "invalid arguments: unknown field `language`, expected `script` or `purpose`"},
      {json::array({"x"}), "invalid arguments: invalid length 1, expected struct ScriptArgs with 2 elements"},
      {nullptr, "invalid arguments: invalid type: null, expected struct ScriptArgs"},
  };
  for (const auto& c : cases) {
    const auto script = parse_script_args(c.args);
    EXPECT_EQ(script ? *script : script.error(), c.result) << c.args.dump();
  }
}

}  // namespace
}  // namespace tessik::tools::script
