// xclip against a real X server (a private Xvfb); the logic around it is
// covered with a stand-in in xclip_clipboard_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/xclip_clipboard.h"
#include "support/async.h"
#include "support/process.h"
#include "test_support/child_process.h"
#include "test_support/run_async.h"

extern char** environ;

namespace tessik::platform {
namespace {

class XclipTest : public ::testing::Test {
 protected:
  support::Runtime async{1};
};

// An X server of its own, for the real program.
class Xvfb {
 public:
  Xvfb() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr};
    const int spawned = posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST_F(XclipTest, RoundTripOnARealDisplay) {
  if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed";
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XclipClipboard clipboard({.environment = {{"DISPLAY", server.display()}}});

  EXPECT_EQ(*test::run_async(async, clipboard.read_text()), std::nullopt);  // a new display: nothing yet
  ASSERT_TRUE(test::run_async(async, clipboard.write_text("héllo\nwörld")).ok());
  EXPECT_EQ(*test::run_async(async, clipboard.read_text()), std::optional<std::string>("héllo\nwörld"));
  ASSERT_TRUE(test::run_async(async, clipboard.write_text("")).ok());
  EXPECT_EQ(*test::run_async(async, clipboard.read_text()), std::optional<std::string>(""));

  // A picture only: no text, once its owner has taken the clipboard.
  support::ProcessSpec picture;
  picture.program = "/usr/bin/xclip";
  picture.arguments = {"-selection", "clipboard", "-i", "-target", "image/png"};
  picture.environment = {{"DISPLAY", server.display()}};
  picture.input = std::string("\x89PNG\r\n", 6);
  const auto put = test::run_async(async, support::run_process(std::move(picture)));
  ASSERT_TRUE(std::holds_alternative<support::ProcessOutput>(put));
  EXPECT_TRUE(test::eventually([&] {
    const auto text = test::run_async(async, clipboard.read_text());
    return text.ok() && !text->has_value();
  }));
}

}  // namespace
}  // namespace tessik::platform
