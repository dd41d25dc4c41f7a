// Another program, as a thread: trades the places of two directory entries
// (a file or folder and a symbolic link beside it) again and again, so that
// code which checks an entry and then opens it by name meets the link
// between the two.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

namespace tessik::test {

class EntrySwapper {
 public:
  EntrySwapper(std::filesystem::path a, std::filesystem::path b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] {
          while (!stopping_)
            if (exchange()) ++swaps_;
        }) {}
  EntrySwapper(const EntrySwapper&) = delete;
  EntrySwapper& operator=(const EntrySwapper&) = delete;
  ~EntrySwapper() { stop(); }

  // Stops swapping and puts both entries back where they began; how many
  // swaps there were.
  int stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
      if (swaps_ % 2 != 0) exchange();
    }
    return swaps_;
  }

 private:
  bool exchange() { return ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0; }

  const std::filesystem::path a_;
  const std::filesystem::path b_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

}  // namespace tessik::test
