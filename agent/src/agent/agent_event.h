// What the agent loop reports to the desktop shell, which turns each event
// into an activity entry or a UI event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

namespace tessik::agent {

// A claimed call has finished (reported before its result is posted).
struct ToolExecuted {
  std::string tool;
  std::string detail;  // the error, or "{tool} completed"
  bool ok = false;
  bool operator==(const ToolExecuted&) const = default;
};

// A cloud request failed and the loop goes on after `delay`.
struct Retrying {
  std::string message;
  std::chrono::milliseconds delay{0};
  bool operator==(const Retrying&) const = default;
};

// The claim loop found the kill switch newly on, or off again.
struct KillSwitchChanged {
  bool enabled = false;
  bool operator==(const KillSwitchChanged&) const = default;
};

// A waiting read-only call was approved by the loop.
struct AutoApproved {
  std::string tool;
  bool operator==(const AutoApproved&) const = default;
};

// The cloud stored the screenshot of a claimed call.
struct ScreenshotUploaded {
  std::string tool_call_id;
  std::string image_id;
  std::string png_base64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenshotUploaded&) const = default;
};

using AgentEvent = std::variant<ToolExecuted, Retrying, KillSwitchChanged, AutoApproved, ScreenshotUploaded>;

using EventHandler = std::function<void(const AgentEvent&)>;

// Delivers events one at a time, in the order they were produced, whichever
// of the loop's branches produced them.
class EventSink {
 public:
  explicit EventSink(EventHandler handler) : handler_(std::move(handler)) {}

  void emit(const AgentEvent& event) {
    std::lock_guard lock(mutex_);
    if (handler_) handler_(event);
  }

 private:
  std::mutex mutex_;
  EventHandler handler_;
};

}  // namespace tessik::agent
