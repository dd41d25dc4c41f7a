/*
 * Starts real programs through launch_program and SystemLauncher and compares the Status that
 * comes back with the exact sentence expected. The fixture writes small shell scripts into a
 * temporary directory and drives each launch to its end on its own runtime, so the test bodies
 * stay synchronous. The two tests about killing share a handshake: the script writes its process
 * id to a file before it sleeps, and the test reads that file afterwards to check that the process
 * is gone. The last test starts no program and feeds prepared answers through the Launcher
 * interface instead.
 */
#include "platform/launcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/child_process.h"
#include "test_support/fake_launcher.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::platform {
namespace {

using namespace std::chrono_literals;
using namespace support::asio::experimental::awaitable_operators;
using support::awaitable;

class LauncherTest : public ::testing::Test {
 protected:
  // Returns the full path because the error sentences begin with the program as it was passed, so
  // the expected texts are built from the same string.
  std::string script(const std::string& name, const std::string& body) {
    return test::write_script(temp.path(), name, body).string();
  }

  // Blocks until the launch has ended, by exit, by failure or by the limit.
  Status launch(std::string program, std::vector<std::string> arguments = {},
                std::chrono::milliseconds limit = launch_time_limit) {
    return test::run_async(runtime, launch_program(std::move(program), std::move(arguments), limit));
  }

  std::filesystem::path file(const char* name) const { return temp.path() / name; }

  support::Runtime runtime{2};
  test::TempDir temp;
};

TEST_F(LauncherTest, FailureSentences) {
  // Longer than the 300 characters the expected sentence keeps, so that the cut shows.
  const std::string thousand(1000, 'e');
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string error;  // empty: success
  };
  // The spaces and the newline around the text are missing from the expected sentence: the output
  // is trimmed at both ends.
  const auto fails = script("fails", "printf '  could not open the thing  \\n' >&2; exit 1");
  // Trimming comes before the cut. The newline and two spaces take three characters, so cutting
  // first would leave 297 letters, not the expected 300.
  const auto long_error = script("long", "printf '\\n  " + thousand + "' >&2; exit 2");
  // Exit status 0 is a success even when the program has written to standard error.
  const auto noisy = script("noisy", "echo 'warning: ignored' >&2; echo out; exit 0");
  // Byte 0xFF is never valid in UTF-8 and 0xC3 lacks its second byte, so each becomes one U+FFFD,
  // the bytes EF BF BD, while "bad" between them survives.
  const auto bad_utf8 = script("bad_utf8", "printf '\\377bad\\303' >&2; exit 3");
  // The shell kills itself, so there is no exit status to report, but what it wrote before that
  // still reaches the sentence.
  const auto signalled = script("signalled", "echo dying >&2; kill -KILL $$");
  const auto silent = script("silent", "exit 7");
  const auto not_executable = (temp.path() / "plain").string();
  test::write_script(temp.path(), "plain", "exit 0");
  // Replaces the whole mode, so no execute bit is left. The file exists but cannot be run, which
  // gives error 13, where a missing file gives error 2.
  std::filesystem::permissions(not_executable,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Each argument arrives as it is: no shell splits or expands it.
  const auto checks_arguments =
      script("arguments", "[ $# -eq 3 ] && [ \"$1\" = 'two words' ] && [ \"$2\" = '$HOME;*' ] && [ -z \"$3\" ]");
  // Standard input and output are the null device.
  const auto checks_streams = script(
      "streams", "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && [ \"$(readlink /proc/$$/fd/1)\" = /dev/null ]");

  // A full path heads each expected sentence, and a program that wrote nothing leaves the sentence
  // ending in a colon and a space.
  const Case cases[] = {
      {"/nonexistent/tessik-program",
       {},
       "could not start /nonexistent/tessik-program: No such file or directory (os error 2)"},
      {not_executable, {}, "could not start " + not_executable + ": Permission denied (os error 13)"},
      {fails, {}, fails + " exited with exit status: 1: could not open the thing"},
      {long_error, {}, long_error + " exited with exit status: 2: " + thousand.substr(0, 300)},
      {noisy, {}, ""},
      {bad_utf8,
       {},
       bad_utf8 + " exited with exit status: 3: \xEF\xBF\xBD"
                  "bad\xEF\xBF\xBD"},
      {signalled, {}, signalled + " exited with signal: 9 (SIGKILL): dying"},
      {silent, {}, silent + " exited with exit status: 7: "},
      {checks_arguments, {"two words", "$HOME;*", ""}, ""},
      {checks_arguments, {"two", "words"}, checks_arguments + " exited with exit status: 1: "},
      {checks_streams, {}, ""},
      {"sh", {"-c", "exit 0"}, ""},  // a bare name is looked up on the search path
  };
  for (const auto& c : cases) {
    const auto status = launch(c.program, c.arguments);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << c.program << ": " << status.error();
    } else {
      // Stops the whole test, leaving later rows unrun, because the next line reads an error that
      // a success does not have.
      ASSERT_FALSE(status.ok()) << c.program;
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

TEST_F(LauncherTest, TheTimeLimitKillsTheChild) {
  EXPECT_EQ(launch_time_limit, 60s);
  // The exec makes sleep take over the shell's process id, so the id in the file belongs to the
  // very process that has to die. Without it, sleep would be a child with another id.
  const auto hangs = script("hangs", fmt::format("echo $$ > {}; exec sleep 30", file("pid").string()));
  // One second must be enough for the script to write its id, yet stay far below the 30 seconds it
  // sleeps.
  EXPECT_EQ(launch(hangs, {}, 1s).error(), hangs + " timed out");
  const auto pid = test::read_pid(file("pid"));
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::process_gone(*pid));

  // A program that ends within its limit succeeds, however close it comes.
  EXPECT_TRUE(launch(script("slow", "sleep 0.2"), {}, 5s).ok());
}

TEST_F(LauncherTest, AnAbandonedLaunchKillsTheChild) {
  const auto hangs = script("hangs", fmt::format("echo $$ > {}; exec sleep 30", file("pid").string()));
  auto race = [&]() -> awaitable<std::size_t> {
    SystemLauncher launcher;
    // The || operator waits for whichever side finishes first and cancels the other, so the launch
    // is abandoned once the id file can be read.
    auto winner = co_await (launcher.launch(hangs, {}) || test::wait_for_pid(file("pid")));
    co_return winner.index();
  };
  // Index 1 is the wait for the id file. Index 0 would mean that the launch ended by itself and
  // nothing was abandoned.
  EXPECT_EQ(test::run_async(runtime, race()), 1u);
  const auto pid = test::read_pid(file("pid"));
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::process_gone(*pid));
}

// Code written over the launcher interface passes it down and gets its answers.
awaitable<Status> open_both(Launcher& launcher, std::string first, std::string second) {
  // No braced lists inside a coroutine: GCC 12 miscompiles their backing array.
  std::vector<std::string> arguments(1, std::move(first));
  auto opened = co_await launcher.launch("/usr/bin/xdg-open", arguments);
  // A first failure is the answer, and the second launch is not tried.
  if (!opened) co_return opened;
  arguments[0] = std::move(second);
  co_return co_await launcher.launch("/usr/bin/xdg-open", arguments);
}

TEST_F(LauncherTest, CodeTakesTheLauncherAsAnInterface) {
  test::FakeLauncher fake;
  // Answers are handed out in the order they were added: the first launch succeeds, so the second
  // one takes place and its error comes back.
  fake.answer(Status{});
  fake.answer(fail("/usr/bin/xdg-open timed out"));
  EXPECT_EQ(test::run_async(runtime, open_both(fake, "a", "b")).error(), "/usr/bin/xdg-open timed out");
  // Checked before the second call is indexed below.
  ASSERT_EQ(fake.calls().size(), 2u);
  EXPECT_EQ(fake.calls()[1].arguments, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace tessik::platform
