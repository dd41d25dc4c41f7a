// A clipboard in memory, so the clipboard tools need no display.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tessik::test {

class FakeClipboard final : public platform::Clipboard {
 public:
  // No value: the clipboard holds no text (empty, or only a picture).
  void set(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // The next operations fail with this sentence.
  void fail_with(std::string sentence) {
    std::lock_guard lock(mutex_);
    error_ = std::move(sentence);
  }

  support::awaitable<Result<std::optional<std::string>>> read_text() override {
    std::lock_guard lock(mutex_);
    if (error_) co_return Error{*error_};
    co_return text_;
  }
  support::awaitable<Status> write_text(std::string text) override {
    std::lock_guard lock(mutex_);
    if (error_) co_return Error{*error_};
    text_ = std::move(text);
    co_return Status{};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> error_;
};

}  // namespace tessik::test
