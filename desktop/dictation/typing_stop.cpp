/*
 * Builds the checks that typing asks before going on. Each returned closure shares ownership of
 * what it reads, so it can outlive its caller, and a failed Status carries the reason to stop.
 */
#include "desktop/dictation/typing_stop.h"

#include "runtime/tool_runtime.h"

namespace tessik::desktop::dictation {

tessik::support::MayGoOn typing_stop(std::shared_ptr<const std::atomic<bool>> cancelled,
                                     tessik::support::MayGoOn kill_switch) {
  return [cancelled = std::move(cancelled), kill_switch = std::move(kill_switch)]() -> Status {
    // Asked first, so cancellation gives the message when both apply.
    if (cancelled && cancelled->load()) return fail("the dictation was cancelled");
    return tessik::support::ask(kill_switch);
  };
}

tessik::support::MayGoOn kill_switch_turned_on_since(std::shared_ptr<const tessik::runtime::ToolRuntime> runtime) {
  if (!runtime) return nullptr;
  // Compares counts, not the switch's present state: noted at 3, it stops at 4 even if the switch
  // is off again by then.
  const std::uint64_t before = runtime->interrupts().kill_generation;
  return [runtime = std::move(runtime), before]() -> Status {
    if (runtime->interrupts().kill_generation != before) return fail("the kill switch was turned on");
    return {};
  };
}

}  // namespace tessik::desktop::dictation
