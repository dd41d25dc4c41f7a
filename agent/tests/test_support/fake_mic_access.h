// The microphone permission as a test decides it: granted, denied, or not
// yet decided with a prompt the test answers (or never answers).
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "platform/mic_access.h"

namespace tessik::test {

class FakeMicAccess final : public platform::MicAccess {
 public:
  explicit FakeMicAccess(platform::MicAuthorization state = platform::MicAuthorization::Authorized) : state_(state) {}

  // What the prompt answers at once; none: it stays open until `answer`.
  std::optional<bool> prompt_answer;

  platform::MicAuthorization authorization() override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void request(std::function<void(bool)> answer) override {
    std::unique_lock lock(mutex_);
    ++prompts_;
    if (prompt_answer) {
      const bool granted = *prompt_answer;
      state_ = granted ? platform::MicAuthorization::Authorized : platform::MicAuthorization::Denied;
      lock.unlock();
      answer(granted);
      return;
    }
    pending_ = std::move(answer);
  }

  // Answers a prompt still open (as the user would, perhaps too late).
  void answer(bool granted) {
    std::function<void(bool)> pending;
    {
      std::lock_guard lock(mutex_);
      pending = std::move(pending_);
      pending_ = nullptr;
    }
    if (pending) pending(granted);
  }
  int prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

 private:
  mutable std::mutex mutex_;
  platform::MicAuthorization state_;
  std::function<void(bool)> pending_;
  int prompts_ = 0;
};

}  // namespace tessik::test
