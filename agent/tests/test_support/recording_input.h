// Input synthesis that records what would be sent ("down:cmd", "up:cmd",
// "type:hello", "move:10,20", "click") and fails the step the test names.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_synthesis.h"
#include "support/text.h"

namespace tessik::test {

inline std::string key_name(const platform::Key& key) {
  using platform::NamedKey;
  if (const auto* c = std::get_if<char32_t>(&key)) {
    std::string out;
    support::append_utf8(out, *c);
    return out;
  }
  static const char* const names[] = {"cmd",   "ctrl",  "alt",    "shift",     "return", "tab",
                                      "space", "esc",   "delete", "fwddelete", "up",     "down",
                                      "left",  "right", "home",   "end",       "pageup", "pagedown"};
  const int index = static_cast<int>(std::get<NamedKey>(key));
  if (index < static_cast<int>(NamedKey::F1)) return names[index];
  return "f" + std::to_string(index - static_cast<int>(NamedKey::F1) + 1);
}

class RecordingInput final : public platform::InputSynthesis {
 public:
  // The step ("down:shift", "click:t", "type", "move", "click") that fails,
  // and the open error.
  std::optional<std::string> failing;
  std::optional<std::string> open_error;
  // Called as typing begins (a test may hold the typing thread there).
  std::function<void()> on_type;
  // Typing into the focused window: runs before each key (given how many
  // characters went before), and says how long each would take.
  std::function<void(std::size_t typed)> before_key;
  std::chrono::milliseconds per_key{0};
  // The window keys go to (none: 0). Typing notes it as it begins and
  // stops once it changes, as the real synthesis does.
  std::atomic<int> focus{1};

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Where the last handle was told its keys may go, if it was.
  std::optional<platform::KeyTarget> directed() const {
    std::lock_guard lock(mutex_);
    return directed_;
  }

  Result<std::unique_ptr<platform::InputHandle>> open() override {
    if (open_error) return Error{*open_error};
    return std::unique_ptr<platform::InputHandle>(std::make_unique<Handle>(*this));
  }

 private:
  class Handle final : public platform::InputHandle {
   public:
    explicit Handle(RecordingInput& owner) : owner_(owner) {}
    void direct_keys(const platform::KeyTarget& target) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.directed_ = target;
    }
    Status press(const platform::Key& key) override { return owner_.note("down:" + key_name(key)); }
    Status release(const platform::Key& key) override { return owner_.note("up:" + key_name(key)); }
    Status click(const platform::Key& key) override { return owner_.note("click:" + key_name(key)); }
    // Records "type:" and what was typed before a stop, if any, then
    // "click:return" when Return is typed after the text.
    Status type_into_focus(std::string_view text, platform::AfterText after,
                           const support::MayGoOn& may_go_on) override {
      if (owner_.on_type) owner_.on_type();
      if (owner_.failing == "type") return Error{"the keyboard is gone"};
      const int window = owner_.focus.load();
      if (window == 0) return Error{"no window has the keyboard focus"};
      const std::size_t total = support::count_chars(text);
      const auto stopped = [&](std::size_t count) -> std::optional<std::string> {
        if (owner_.before_key) owner_.before_key(count);
        if (auto go_on = support::ask(may_go_on); !go_on) return go_on.error();
        if (owner_.focus.load() != window) return "the keyboard focus moved to another window";
        return std::nullopt;
      };
      std::string typed;
      std::size_t count = 0, pos = 0;
      while (pos < text.size()) {
        if (auto why = stopped(count)) {
          (void)owner_.note("type:" + typed);
          return platform::typing_stopped(count, total, after, *why);
        }
        support::append_utf8(typed, support::next_char(text, pos));
        ++count;
      }
      TESSIK_TRY(owner_.note("type:" + typed));
      if (after == platform::AfterText::Nothing) return {};
      if (auto why = stopped(count)) return platform::typing_stopped(count, total, after, *why);
      if (auto pressed = owner_.note("click:return"); !pressed)
        return platform::typing_stopped(count, total, after, pressed.error());
      return {};
    }
    std::chrono::milliseconds typing_time(std::string_view text) override {
      return owner_.per_key * static_cast<long>(support::count_chars(text));
    }
    Status move_to(std::int32_t x, std::int32_t y) override {
      if (owner_.failing == "move") return Error{"off screen"};
      return owner_.note("move:" + std::to_string(x) + "," + std::to_string(y));
    }
    Status click_left() override { return owner_.note("click"); }

   private:
    RecordingInput& owner_;
  };

  Status note(std::string event) {
    std::lock_guard lock(mutex_);
    if (failing == event) return Error{"refused"};
    events_.push_back(std::move(event));
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::optional<platform::KeyTarget> directed_;
};

}  // namespace tessik::test
