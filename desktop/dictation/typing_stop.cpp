#include "desktop/dictation/typing_stop.h"

#include "runtime/tool_runtime.h"

namespace tessik::desktop::dictation {

tessik::platform::TypingStop typing_stop(std::shared_ptr<const std::atomic<bool>> cancelled,
                                         std::function<bool()> kill_switch_turned_on) {
  return [cancelled = std::move(cancelled),
          kill_switch_turned_on = std::move(kill_switch_turned_on)]() -> std::optional<std::string> {
    if (cancelled && cancelled->load()) return "the dictation was cancelled";
    if (kill_switch_turned_on && kill_switch_turned_on()) return "the kill switch was turned on";
    return std::nullopt;
  };
}

std::function<bool()> kill_switch_turned_on_since(std::shared_ptr<const tessik::runtime::ToolRuntime> runtime) {
  if (!runtime) return nullptr;
  const std::uint64_t before = runtime->interrupts().kill_generation;
  return [runtime = std::move(runtime), before] { return runtime->interrupts().kill_generation != before; };
}

}  // namespace tessik::desktop::dictation
