/*
 * Decides whether a running call must stop, by comparing the watched counters with the copy
 * subscribe took. The wait repeats that comparison after each change until a reason is due.
 */
#include "runtime/interrupts.h"

#include <algorithm>

#include "support/async.h"

namespace tessik::runtime {

Baseline subscribe(const support::Watch<Interrupts>& interrupts) {
  auto snapshot = interrupts.get();
  return {std::move(snapshot.value), snapshot.version};
}

void add_interrupted_run(Interrupts& interrupts, std::string run_id) {
  ++interrupts.user_generation;
  interrupts.interrupted_runs.push_back(std::move(run_id));
  auto& runs = interrupts.interrupted_runs;
  // With 17 ids held, 17 - 16 = 1 is erased from the front, the oldest.
  if (runs.size() > kInterruptedRunsKept)
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runs.size() - kInterruptedRunsKept));
}

std::optional<std::string> due_interrupt(const Interrupts& now, const Baseline& baseline,
                                         const std::optional<std::string>& run_id) {
  // Tested first, so the kill switch text wins when both interrupts are due.
  if (now.kill_generation != baseline.value.kill_generation) return std::string(kKillSwitchInterrupt);
  // The counter must have moved too, since an id listed before the baseline would otherwise match.
  if (run_id && now.user_generation != baseline.value.user_generation &&
      std::find(now.interrupted_runs.begin(), now.interrupted_runs.end(), *run_id) != now.interrupted_runs.end())
    return std::string(kUserInterrupt);
  return std::nullopt;
}

support::awaitable<std::string> wait_for_interrupt(support::Watch<Interrupts>& interrupts, Baseline baseline,
                                                   std::optional<std::string> run_id) {
  // Starting from the present value catches an interrupt that came after the baseline but before
  // this wait.
  auto current = interrupts.get();
  for (;;) {
    if (auto due = due_interrupt(current.value, baseline, run_id)) co_return std::move(*due);
    current = co_await interrupts.changed(current.version);
  }
}

}  // namespace tessik::runtime
