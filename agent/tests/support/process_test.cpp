#include "support/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/child_process.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::support {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test::run_async;

class ProcessTest : public ::testing::Test {
 protected:
  ProcessResult run(ProcessSpec spec) { return run_async(runtime, run_process(std::move(spec))); }

  static ProcessSpec shell(const std::string& command) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", command};
    spec.output_limit = 1 << 20;
    spec.error_limit = 1 << 20;
    return spec;
  }

  static ProcessOutput finished(ProcessResult result) {
    if (const auto* e = std::get_if<ProcessError>(&result)) {
      ADD_FAILURE() << "failed: " << static_cast<int>(e->failure) << " " << e->detail;
      return {};
    }
    return std::get<ProcessOutput>(std::move(result));
  }

  static ProcessError failed(ProcessResult result) {
    if (std::holds_alternative<ProcessOutput>(result)) {
      ADD_FAILURE() << "the run succeeded";
      return {};
    }
    return std::get<ProcessError>(std::move(result));
  }

  std::filesystem::path file(const char* name) const { return temp.path() / name; }

  Runtime runtime{2};
  test::TempDir temp;
};

TEST_F(ProcessTest, CollectsBothStreamsAndTheStatus) {
  const auto out = finished(run(shell("printf out; printf err >&2; exit 3")));
  EXPECT_EQ(out.output, "out");
  EXPECT_EQ(out.error, "err");
  EXPECT_FALSE(out.status.success());
  EXPECT_EQ(out.status.describe(), "exit status: 3");

  const auto killed = finished(run(shell("kill -TERM $$")));
  EXPECT_TRUE(killed.status.signalled);
  EXPECT_EQ(killed.status.describe(), "signal: 15 (SIGTERM)");
  EXPECT_EQ((ExitStatus{true, 9}).describe(), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(finished(run(shell("exit 0"))).status.success());
}

TEST_F(ProcessTest, LargeInputAndOutputFlowAtOnce) {
  std::string input(8 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  ProcessSpec spec;
  spec.program = "/bin/cat";
  spec.input = input;
  spec.output_limit = 16 << 20;
  const auto all = finished(run(spec));
  EXPECT_TRUE(all.status.success());
  EXPECT_EQ(all.output.size(), input.size());
  EXPECT_TRUE(all.output == input);

  // Beyond the limit the output is read and dropped; the child never stalls.
  spec.output_limit = 1 << 20;
  const auto cut = finished(run(spec));
  EXPECT_TRUE(cut.status.success());
  EXPECT_EQ(cut.output, input.substr(0, 1 << 20));
  EXPECT_EQ(cut.output_total, input.size());
}

TEST_F(ProcessTest, AChildThatWritesBeforeItReadsDoesNotDeadlock) {
  // 4 MB on each output stream before a single byte of the 4 MB input is read.
  auto spec = shell("head -c 4000000 /dev/zero; head -c 4000000 /dev/zero >&2; wc -c");
  spec.input = std::string(4000000, 'x');
  spec.output_limit = 16 << 20;
  spec.error_limit = 16 << 20;
  spec.time_limit = 30s;
  const auto out = finished(run(spec));
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.output.size(), 4000000u + 8u);
  EXPECT_EQ(out.output.substr(4000000), "4000000\n");
  EXPECT_EQ(out.error_total, 4000000u);
}

TEST_F(ProcessTest, InputTheChildDoesNotTakeIsAnInputFailure) {
  ProcessSpec spec;
  spec.program = "/bin/true";
  spec.input = std::string(1 << 20, 'x');
  const auto e = failed(run(spec));
  EXPECT_EQ(e.failure, ProcessFailure::Input);
  EXPECT_EQ(e.detail, "Broken pipe (os error 32)");
}

TEST_F(ProcessTest, StartFailures) {
  ProcessSpec missing;
  missing.program = "/nonexistent/tessik-program";
  EXPECT_EQ(failed(run(missing)).failure, ProcessFailure::Start);
  EXPECT_EQ(failed(run(missing)).detail, "No such file or directory (os error 2)");

  // The C interface would cut the argument at the NUL and run something else.
  auto nul = shell("exit 0");
  nul.arguments.push_back(std::string("a\0b", 3));
  EXPECT_EQ(failed(run(nul)).detail, "nul byte found in provided data");

  // A bare name is looked up on the search path.
  ProcessSpec bare;
  bare.program = "sh";
  bare.arguments = {"-c", "exit 4"};
  EXPECT_EQ(finished(run(bare)).status.code, 4);
}

TEST_F(ProcessTest, TheChildGetsOnlyWhatItIsGiven) {
  // A descriptor opened without close-on-exec by some other part of the program.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  auto spec = shell(fmt::format(
      "[ -e /proc/$$/fd/{} ] && echo leaked; readlink /proc/$$/fd/0; printf '%s|%s' \"$TESSIK_PROBE\" \"$HOME\"",
      stray));
  spec.environment = {{"TESSIK_PROBE", "probe value"}, {"HOME", "/elsewhere"}};
  const auto out = finished(run(spec));
  ::close(stray);
  EXPECT_EQ(out.output, "/dev/null\nprobe value|/elsewhere");

  // Bytes given on standard input, then end of file.
  auto echo = shell("cat; echo .");
  echo.input = "given";
  EXPECT_EQ(finished(run(echo)).output, "given.\n");
}

TEST_F(ProcessTest, OutputLeftBehindAfterTheChildEndsIsNotWaitedFor) {
  // The background job keeps both pipes open for 30 s after the child exits.
  auto spec = shell(fmt::format("sleep 30 & echo $! > {}; echo early", file("bg").string()));
  spec.time_limit = 20s;
  const auto started = std::chrono::steady_clock::now();
  const auto out = finished(run(spec));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(out.output, "early\n");
  const auto background = test::read_pid(file("bg"));
  ASSERT_TRUE(background);
  EXPECT_TRUE(test::process_running(*background));  // a child that ends by itself is not followed
  ::kill(*background, SIGKILL);

  // Input the child left unread, with the pipe still held open behind it.
  auto unread = shell(fmt::format("sleep 30 & echo $! > {}; exit 0", file("bg2").string()));
  unread.input = std::string(1 << 20, 'x');
  unread.time_limit = 20s;
  EXPECT_EQ(failed(run(unread)).failure, ProcessFailure::Input);
  if (const auto pid = test::read_pid(file("bg2"))) ::kill(*pid, SIGKILL);
}

TEST_F(ProcessTest, TheTimeLimitKillsTheChildAndWhatItStarted) {
  auto spec =
      shell(fmt::format("echo $$ > {}; sleep 30 & echo $! > {}; wait", file("pid").string(), file("bg").string()));
  spec.time_limit = 1s;  // ample time to write both pid files first
  EXPECT_EQ(failed(run(spec)).failure, ProcessFailure::TimedOut);
  const auto child = test::read_pid(file("pid"));
  const auto background = test::read_pid(file("bg"));
  ASSERT_TRUE(child && background);
  EXPECT_TRUE(test::process_gone(*child));  // killed and reaped: no zombie
  EXPECT_TRUE(test::eventually([&] { return !test::process_running(*background); }));
}

TEST_F(ProcessTest, LosingARaceKillsTheChild) {
  auto spec =
      shell(fmt::format("sleep 30 & echo $! > {}; echo $$ > {}; wait", file("bg").string(), file("pid").string()));
  auto race = [&]() -> awaitable<bool> {
    // The operator flattens the run's own variant into its result.
    auto winner = co_await (run_process(spec) || test::wait_for_pid(file("pid")));
    co_return std::holds_alternative<pid_t>(winner);
  };
  EXPECT_TRUE(run_async(runtime, race()));
  const auto child = test::read_pid(file("pid"));
  const auto background = test::read_pid(file("bg"));
  ASSERT_TRUE(child && background);
  EXPECT_TRUE(test::process_gone(*child));
  EXPECT_TRUE(test::eventually([&] { return !test::process_running(*background); }));
}

TEST_F(ProcessTest, DestroyingTheWaitingCoroutineKillsTheChild) {
  const auto pid_file = file("pid");
  {
    asio::io_context context;
    asio::co_spawn(context, run_process(shell(fmt::format("echo $$ > {}; exec sleep 30", pid_file.string()))),
                   asio::detached);
    ASSERT_TRUE(test::eventually([&] {
      context.run_for(5ms);
      return test::read_pid(pid_file).has_value();
    }));
  }  // the context goes, and the coroutine frames with it
  const auto child = test::read_pid(pid_file);
  ASSERT_TRUE(child);
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(*child); }));
}

}  // namespace
}  // namespace tessik::support
