// Real desktop services for the display tests, each private to one test:
// an X server (Xvfb with -displayfd, never a fixed display number), a
// window manager on it, a session bus with the accessibility bus, and child
// programs with that environment. A service that cannot start leaves its
// name empty, so the test can skip with a clear message.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tessik::test {

// A child program; it is ended (SIGTERM, then reaped) with this object.
class Child {
 public:
  Child() = default;
  // Starts `argv[0]` (an absolute path) with the environment plus `extra`.
  // Standard output goes to the pipe read by `read_line` when `capture` is
  // set, else to /dev/null; standard error to /dev/null.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra, bool capture = false,
        const std::string& error_file = "/dev/null") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!extra.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [k, v] : extra) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture && ::pipe2(fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The child is ended with SIGTERM, even when this process ignores it (a
    // test may), since an ignored signal would be inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) ::close(fds[1]);
    out_ = fds[0];
  }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, -1);
    return *this;
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  int status() const { return status_; }
  bool started() const { return pid_ > 0; }
  // One line of the child's output, without its newline; empty at the end
  // or when nothing came for 30 s.
  std::string read_line() {
    std::string line;
    char c;
    while (out_ >= 0) {
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) != 1 || ::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  // True once the child has ended by itself (it is then reaped).
  bool ended() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
};

// Starts a program that writes one line when it is ready (its number or
// address) on the file descriptor given by `fd_flag`'s argument.
inline std::string start_announcing(Child& child, std::vector<std::string> argv, const std::string& program) {
  if (::access(program.c_str(), X_OK) != 0) return {};
  child = Child(argv, {}, true);
  if (!child.started()) return {};
  return child.read_line();
}

class XServer {
 public:
  explicit XServer(std::string size = "1024x768x24") {
    const std::string number = start_announcing(
        server_, {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", size},
        "/usr/bin/Xvfb");
    if (!number.empty()) display_ = ":" + number;
  }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

// A session bus (dbus-daemon) whose activatable services include the
// accessibility bus launcher.
class SessionBus {
 public:
  explicit SessionBus(const std::string& display) { address_ = start_announcing_with(daemon_, display); }
  const std::string& address() const { return address_; }

 private:
  static std::string start_announcing_with(Child& daemon, const std::string& display) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return {};
    daemon =
        Child({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {{"DISPLAY", display}}, true);
    return daemon.started() ? daemon.read_line() : std::string();
  }
  Child daemon_;
  std::string address_;
};

}  // namespace tessik::test
