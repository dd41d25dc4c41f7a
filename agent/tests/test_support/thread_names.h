// How many threads of this process carry a name, from /proc.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace tessik::test {

inline int threads_named(const std::string& name) {
  int count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace tessik::test
