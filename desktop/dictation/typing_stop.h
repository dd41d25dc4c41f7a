// What ends dictation's typing key by key besides the focus moving and the
// person pressing a key (which the input synthesis watches itself): the
// dictation being cancelled, and the kill switch turned on after typing
// began. Both are asked before every key and every few milliseconds of any
// wait.
#pragma once

#include <atomic>
#include <memory>

#include "support/may_go_on.h"

namespace tessik::runtime {
class ToolRuntime;
}

namespace tessik::desktop::dictation {

// `cancelled` is set by the dictation's cancel; `kill_switch` may be empty
// (no kill switch).
tessik::support::MayGoOn typing_stop(std::shared_ptr<const std::atomic<bool>> cancelled,
                                     tessik::support::MayGoOn kill_switch);

// Notes how often the kill switch has been turned on so far; what it returns
// stops the work ("the kill switch was turned on") once it was turned on
// again since.
tessik::support::MayGoOn kill_switch_turned_on_since(std::shared_ptr<const tessik::runtime::ToolRuntime> runtime);

}  // namespace tessik::desktop::dictation
