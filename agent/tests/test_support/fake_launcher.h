// A launcher for tests: records each launch and answers from a script.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher.h"
#include "support/awaitable.h"
#include "support/result.h"

namespace tessik::test {

class FakeLauncher final : public platform::Launcher {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
  };

  // The next launches answer these, in order; then every launch succeeds.
  void answer(Status status) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(status));
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  support::awaitable<Status> launch(std::string program, std::vector<std::string> arguments) override {
    Status status;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::move(program), std::move(arguments)});
      if (!answers_.empty()) {
        status = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    co_return status;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::deque<Status> answers_;
};

}  // namespace tessik::test
