/*
 * Holds one state at a time: nothing, an installed sink, or a running service. Asking for the
 * service turns the second into the third, and a new install replaces whichever is there.
 */
#include "runtime/pointer_slot.h"

namespace tessik::runtime {

void PointerSlot::install(std::shared_ptr<pointer::PointerSink> sink, std::shared_ptr<const pointer::Clock> clock,
                          std::shared_ptr<support::Sleeper> sleeper) {
  State previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(state_, Installed{std::move(sink), std::move(clock), std::move(sleeper)});
  }
  // A running service's handle goes here, outside the lock: its actor then
  // clears its marker and ends.
}

std::optional<pointer::PointerService> PointerSlot::service(const support::asio::any_io_executor& executor) {
  std::lock_guard lock(mutex_);
  if (const auto* running = std::get_if<pointer::PointerService>(&state_)) return *running;
  const auto* installed = std::get_if<Installed>(&state_);
  if (!installed) return std::nullopt;
  // The service shares hold_ with the slot, so a later set_walkthrough_hold reaches it without a
  // restart.
  auto started =
      pointer::PointerService::start_with_hold(executor, installed->sink, installed->clock, hold_, installed->sleeper);
  // Storing the handle makes later calls return this service instead of starting another.
  state_ = started;
  return started;
}

void PointerSlot::clear(pointer::ClearReason reason) {
  std::lock_guard lock(mutex_);
  if (const auto* running = std::get_if<pointer::PointerService>(&state_)) running->clear(reason);
}

}  // namespace tessik::runtime
