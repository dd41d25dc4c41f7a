// What ends dictation's typing key by key besides the focus moving and the
// person pressing Escape (which the input synthesis watches itself): the
// dictation being cancelled, and the kill switch turned on after typing
// began. Both are asked before every key and every few milliseconds of any
// wait.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/input_synthesis.h"

namespace tessik::runtime {
class ToolRuntime;
}

namespace tessik::desktop::dictation {

// `cancelled` is set by the dictation's cancel; `kill_switch_turned_on`
// may be empty (no kill switch).
tessik::platform::TypingStop typing_stop(std::shared_ptr<const std::atomic<bool>> cancelled,
                                         std::function<bool()> kill_switch_turned_on);

// Notes how often the kill switch has been turned on so far; the function
// returned says whether it was turned on again since.
std::function<bool()> kill_switch_turned_on_since(std::shared_ptr<const tessik::runtime::ToolRuntime> runtime);

}  // namespace tessik::desktop::dictation
