// Helpers for tests that start real child processes: small shell scripts as
// the children, and checks on whether a process is still there.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/async.h"

namespace tessik::test {

// Writes an executable /bin/sh script and returns its path.
inline std::filesystem::path write_script(const std::filesystem::path& folder, const std::string& name,
                                          const std::string& body) {
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// The pid a script wrote to `file` as one full line ("echo $$ > file").
inline std::optional<pid_t> read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty() || text.back() != '\n') return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

// Waits, on the async runtime, until the script has written its pid.
inline support::awaitable<pid_t> wait_for_pid(std::filesystem::path file) {
  for (;;) {
    if (auto pid = read_pid(file)) co_return *pid;
    co_await support::sleep_for(std::chrono::milliseconds(5));
  }
}

// No process with this pid exists, not even a zombie waiting to be reaped.
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The process exists and has not ended (a zombie has ended).
inline bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls until `done()` holds or the limit passes; for what the system
// finishes on its own time (a killed process being torn down).
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessik::test
