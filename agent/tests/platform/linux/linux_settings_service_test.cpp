// The Linux settings, backlight and permission probes against real services
// of their own: a private X server (Xvfb), a private PulseAudio with a null
// output, and a private session bus (which starts dconf and the
// accessibility bus on demand). Each test skips when a program is missing.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/accessibility_bus.h"
#include "platform/linux/gnome_settings.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/pulse_volume.h"
#include "platform/linux/x_display_power.h"
#include "platform/linux/x_extension.h"
#include "support/async.h"
#include "test_support/child_process.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"
#include "tools/display_services.h"
#include "tools/scripted_settings.h"
#include "tools/system_setting.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives each service the
// variables the fixture has set so far.
extern char** environ;

namespace tessik::platform {
namespace {

namespace fs = std::filesystem;

// Only looks for the file; whether the program starts and works shows later.
bool have(const char* program) { return fs::exists(program); }

// A child started for the test, killed with its process group at the end.
// `out_fd` receives what the child writes to the descriptor `child_fd`.
class ServiceProcess {
 public:
  // The first argument must be a path, since posix_spawn does not search for it. When child_fd is
  // given, read_end must not be null, and the caller has to close what it receives. It is filled
  // in even when the spawn fails, and reading it then ends at once; only a failed pipe leaves it
  // untouched.
  ServiceProcess(std::vector<std::string> argv, int child_fd = -1, int* read_end = nullptr) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of services started later, which would otherwise hold the
    // pipe open. The copy made by dup2 below does not carry the flag, so the child keeps that one.
    if (child_fd >= 0 && ::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (child_fd >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
    }
    // Standard output is silenced unless it is the descriptor being read; opening the null device
    // there would replace the pipe.
    if (child_fd != 1) ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // With no group id set, the flag below puts the child into a new group whose id is its own
    // process id. The destructor relies on this to reach the child's helpers too.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // These pointers refer into argv, which this constructor owns until it returns, and
    // posix_spawn expects a null pointer at the end.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // A failed spawn leaves the id unspecified, so it is set back to the value that means no
    // child.
    if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // The parent has to give up its write end; otherwise a child that dies without writing would
    // leave the reader waiting forever.
    if (child_fd >= 0) {
      ::close(fds[1]);
      *read_end = fds[0];
    }
  }
  ~ServiceProcess() {
    // Without this guard, an id of -1 would be negated to 1 and the signal would go to process 1.
    // For a real child, the negative id addresses its whole group, and the wait collects it so
    // that no zombie stays behind.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Reads one line from a descriptor and closes it.
std::string read_line(int fd) {
  // Blocks until a newline, the end of the stream or an error. A descriptor of -1 gives an empty
  // line, which callers take as a failed start.
  std::string line;
  char c;
  while (fd >= 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  if (fd >= 0) ::close(fd);
  return line;
}

// Gives each test an environment of its own: home, configuration and runtime directories inside a
// temporary one, and no display, sound server or bus until a start function sets its variable. A
// test must call that function before the probe it checks.
class LinuxSettingsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"DISPLAY", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME"}) {
      // An unset variable is kept apart from an empty one, so that it can be unset again
      // afterwards.
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::create_directories(dir.path() / "runtime");
    // The runtime directory must belong to its user alone, with mode 0700; programs that use it
    // may refuse anything wider.
    fs::permissions(dir.path() / "runtime", fs::perms::owner_all);
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "runtime").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    // Services are stopped before the environment changes back, and the temporary directory they
    // use goes last, as a member of the fixture.
    services_.clear();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Xvfb picks a free display number itself and writes it to descriptor 3 once it is ready, so
  // reading that line is also the wait for the server. A line of "99" becomes the display ":99".
  bool start_x() {
    if (!have("/usr/bin/Xvfb")) return false;
    int fd = -1;
    services_.emplace_back(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp"}, 3, &fd);
    const std::string display = read_line(fd);
    if (display.empty()) return false;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
  }

  // PulseAudio announces nothing here, so the appearance of its socket is the sign that it is up.
  // With -n it loads no default script, just the null output and the socket module named below.
  bool start_pulse() {
    if (!have("/usr/bin/pulseaudio")) return false;
    const std::string socket = (dir.path() / "pulse.socket").string();
    services_.emplace_back(std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "--daemonize=no",
                                                    "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                                                    "-L", "module-null-sink sink_name=test_out", "-L",
                                                    "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // On a timeout the process stays in services_ and the variable stays set until TearDown.
    return test::eventually([&] { return fs::exists(socket); }, std::chrono::seconds(20));
  }

  bool start_session_bus() {
    if (!have("/usr/bin/dbus-daemon")) return false;
    // The daemon prints its address on standard output when it is listening; an empty line means
    // it ended first.
    int fd = -1;
    services_.emplace_back(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, 1, &fd);
    const std::string address = read_line(fd);
    if (address.empty()) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // GLib and dconf end a program whose session bus goes away (with
    // SIGTERM); this one outlives the bus it started. The services here are
    // stopped with SIGKILL, so they do not mind inheriting the ignored signal.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    // Lasts for the rest of the test process, since TearDown puts back the environment only.
    std::signal(SIGTERM, SIG_IGN);
    return true;
  }

  test::TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  // A deque does not relocate its elements when it grows at the end. A vector would copy them and
  // destroy the originals, and each destructor would kill a service still in use.
  std::deque<ServiceProcess> services_;
};

TEST_F(LinuxSettingsServiceTest, VolumeOfTheDefaultOutput) {
  if (!start_pulse()) GTEST_SKIP() << "no PulseAudio to start";
  const auto before = pulse::read_volume();
  ASSERT_TRUE(before) << before.error();
  // The answers have two layers: the outer one fails on an error, the inner one is empty when no
  // server answered. Both must be checked before the double dereference.
  ASSERT_TRUE(*before) << "the sound server did not answer";
  EXPECT_EQ(**before, 100u);  // a new null sink plays at the normal volume
  const auto after = pulse::set_volume(30);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(**after, 30u);
  // Asks the server afresh, so the change is shown to have reached it.
  EXPECT_EQ(**pulse::read_volume(), 30u);
}

TEST_F(LinuxSettingsServiceTest, NoSoundServerMeansNoVolume) {
  ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "nobody").string()).c_str(), 1);
  // A missing server is no error: the outer result is good and the inner one empty.
  const auto volume = pulse::read_volume();
  ASSERT_TRUE(volume);
  EXPECT_FALSE(*volume);
}

// A sound server that takes the connection and never answers costs the
// time limit, not a hang.
TEST_F(LinuxSettingsServiceTest, ASilentSoundServerMeansNoVolume) {
  const auto path = dir.path() / "silent";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path has to fit into sun_path, a short fixed array; a longer one would be cut.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever accepts. The kernel still completes connections into the queue, so the client
  // gets through and then waits for a reply that does not come.
  ASSERT_EQ(::listen(listener, 4), 0);
  ::setenv("PULSE_SERVER", ("unix:" + path.string()).c_str(), 1);
  // A short limit keeps the test quick.
  const auto volume = pulse::read_volume(std::chrono::milliseconds(200));
  ::close(listener);
  ASSERT_TRUE(volume);
  EXPECT_FALSE(*volume);
}

TEST_F(LinuxSettingsServiceTest, XServerWithoutDpmsOrBacklight) {
  if (!start_x()) GTEST_SKIP() << "no Xvfb to start";
  // A known extension and an invented one show that the answer depends on the name.
  EXPECT_TRUE(x11::server_has_extension("XTEST"));
  EXPECT_FALSE(x11::server_has_extension("NO-SUCH-EXTENSION"));
  // Xvfb has RandR but no output with a backlight, and no DPMS.
  const auto light = x11::backlight();
  ASSERT_TRUE(light) << light.error();
  EXPECT_FALSE(*light);
  // With no backlight found, the question passes to the second object, whose sentence is the one
  // expected below.
  LinuxBrightness brightness(std::make_shared<x11::XDisplayPower>(),
                             std::make_unique<tools::system::brightness::DisplayServicesBrightness>());
  EXPECT_EQ(brightness.get().error(),
            "this macOS version does not provide the DisplayServices framework, so brightness cannot be changed from "
            "software");
  const auto slept = x11::sleep_displays();
  ASSERT_TRUE(slept);
  // Without DPMS the call reports no error, just that there was nothing to put to sleep.
  EXPECT_FALSE(*slept);
}

TEST_F(LinuxSettingsServiceTest, GnomeSettingsAndTheAccessibilityBus) {
  if (!start_session_bus()) GTEST_SKIP() << "no dbus-daemon to start";
  // Needs both layers, an answer without error and a value in it, before the lines below
  // dereference twice.
  if (!gnome::dark_mode().ok() || !*gnome::dark_mode()) GTEST_SKIP() << "no GNOME schema or settings store here";
  // The settings live under the temporary configuration directory, so they start from the default
  // and not from the user's choice.
  EXPECT_FALSE(**gnome::dark_mode());
  // The message is evaluated only when the check fails, so the setter normally runs once.
  ASSERT_TRUE(gnome::set_dark_mode(true)) << gnome::set_dark_mode(true).error();
  EXPECT_TRUE(**gnome::dark_mode());
  EXPECT_TRUE(gnome::set_do_not_disturb(true));
  // Turned through GNOME's banners, the tool still answers the sentence its
  // callers read, naming the Shortcut that stands for the switch.
  support::BlockingPool pool{1};
  support::Runtime async{1};
  LinuxSettings settings(pool,
                         {std::make_shared<pulse::PulseVolume>(), std::make_shared<gnome::GnomePreferences>(),
                          std::make_shared<x11::XDisplayPower>()},
                         std::make_shared<tools::system::ScriptedSettings>());
  LinuxBrightness brightness(std::make_shared<x11::XDisplayPower>(),
                             std::make_unique<tools::system::brightness::DisplayServicesBrightness>());
  const auto reply = test::run_async(
      async,
      tools::system::system_setting({{"setting", "do_not_disturb"}, {"value", false}}, settings, brightness, pool));
  EXPECT_EQ(reply ? *reply : reply.error(), "Do Not Disturb turned off via the \"Tessik Do Not Disturb Off\" shortcut");
  // The accessibility bus is a separate program, so its absence leaves out this check alone.
  if (have("/usr/libexec/at-spi-bus-launcher")) {
    EXPECT_TRUE(accessibility_bus_answers());
  }
}

TEST_F(LinuxSettingsServiceTest, ToolAnswersThroughTheLinuxSettings) {
  const bool sound = start_pulse();
  if (!sound) GTEST_SKIP() << "no PulseAudio to start";
  support::BlockingPool pool{1};
  support::Runtime async{1};
  LinuxSettings settings(pool,
                         {std::make_shared<pulse::PulseVolume>(), std::make_shared<gnome::GnomePreferences>(),
                          std::make_shared<x11::XDisplayPower>()},
                         std::make_shared<tools::system::ScriptedSettings>());
  LinuxBrightness brightness(std::make_shared<x11::XDisplayPower>(),
                             std::make_unique<tools::system::brightness::DisplayServicesBrightness>());
  // Hands back the whole result, so that a call can be checked for its text or for its error.
  auto run = [&](nlohmann::json args) {
    return test::run_async(async, tools::system::system_setting(args, settings, brightness, pool));
  };
  // A half rounds up: 44.5 is set as 45, and the reading that follows confirms it.
  EXPECT_EQ(*run({{"setting", "volume"}, {"value", 44.5}}), "Output volume set to 45");
  EXPECT_EQ(*run({{"setting", "volume"}}), "Output volume is 45");
  // No X server here: the macOS route answers that its program is missing.
  EXPECT_EQ(run({{"setting", "display_sleep"}}).error(),
            "could not start /usr/bin/pmset: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessik::platform
