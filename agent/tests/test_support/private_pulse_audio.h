// A PulseAudio server of the test's own: a temporary runtime folder, no
// configuration files read, the modules the test names, and a socket no
// other program uses. Stopped (and its folder removed) when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

extern char** environ;

namespace tessik::test {

class PrivatePulseAudio {
 public:
  // Whether the server and its client tools are installed.
  static bool available() {
    return std::system("command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1") == 0;
  }

  // Starts `pulseaudio` with `modules` (each "module-name arg=value ...")
  // and waits until it answers. `failed()` tells when it did not start.
  explicit PrivatePulseAudio(const std::vector<std::string>& modules) {
    std::filesystem::create_directories(dir_.path() / "run");
    socket_ = (dir_.path() / "native").string();
    std::vector<std::string> args = {"pulseaudio",        "--daemonize=no",     "--exit-idle-time=-1", "-n",
                                     "--use-pid-file=no", "--disallow-exit=no", "--log-target=stderr"};
    for (const auto& m : modules) args.push_back("--load=" + m);
    args.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_);

    // The server's own environment: its folders in the temporary one.
    std::vector<std::string> env = {"HOME=" + dir_.path().string(), "XDG_RUNTIME_DIR=" + (dir_.path() / "run").string(),
                                    "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (dir_.path() / "server.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) return;

    // Wait until the socket answers (the server takes a moment to load).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pactl("info >/dev/null 2>&1") == 0) {
        ready_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~PrivatePulseAudio() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  PrivatePulseAudio(const PrivatePulseAudio&) = delete;
  PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

  bool failed() const { return !ready_; }
  std::string log() const {
    std::ifstream in(dir_.path() / "server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The address a client gives libpulse.
  std::string server() const { return "unix:" + socket_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // Runs a client tool against this server: `pactl <args>`, or any command
  // line after "PULSE_SERVER=... " with `run`.
  int pactl(const std::string& args) const { return run("pactl " + args); }
  int run(const std::string& command) const {
    return std::system(("PULSE_SERVER='" + server() + "' " + command).c_str());
  }
  // What a pactl command prints.
  std::string pactl_output(const std::string& args) const {
    std::string out;
    if (FILE* pipe = ::popen(("PULSE_SERVER='" + server() + "' pactl " + args + " 2>/dev/null").c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, pipe)) out += buf;
      ::pclose(pipe);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace tessik::test
