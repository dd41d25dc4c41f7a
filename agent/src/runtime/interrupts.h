// What stops a running tool call: the kill switch, for every call, and the
// user interrupting the assistant reply a call belongs to. Both travel on one
// watched value; a call compares it with the copy taken when it started, so
// only what happens after its start concerns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/awaitable.h"

namespace tessik::support {
template <class T>
class Watch;
}

namespace tessik::runtime {

// How many interrupted run ids are remembered.
inline constexpr std::size_t kInterruptedRunsKept = 16;

inline constexpr std::string_view kKillSwitchInterrupt = "kill switch turned on: the running action was stopped";
inline constexpr std::string_view kUserInterrupt = "stopped: the user interrupted the reply";

struct Interrupts {
  // Run ids of the replies the user interrupted, oldest first.
  std::vector<std::string> interrupted_runs{};
  // Incremented each time the kill switch is turned on.
  std::uint64_t kill_generation = 0;
  // Incremented each time a reply is interrupted.
  std::uint64_t user_generation = 0;

  bool operator==(const Interrupts&) const = default;
};

// The value a call started with, and the watch version it has seen.
struct Baseline {
  Interrupts value;
  std::uint64_t version = 0;
};

Baseline subscribe(const support::Watch<Interrupts>& interrupts);

// Records one interrupted reply: counts it and keeps the newest 16 ids.
void add_interrupted_run(Interrupts& interrupts, std::string run_id);

// The interrupt text when one concerns the call now: the kill switch was
// turned on after the baseline, or, for a call with a run id, a reply was
// interrupted after the baseline while that run id is listed.
std::optional<std::string> due_interrupt(const Interrupts& now, const Baseline& baseline,
                                         const std::optional<std::string>& run_id);

// Completes with the interrupt text once the kill switch was turned on after
// the baseline, or, for a call with a run id, once a reply was interrupted
// after the baseline while that run id is listed. Never completes otherwise.
// Cancelling it (losing a race) ends the wait.
support::awaitable<std::string> wait_for_interrupt(support::Watch<Interrupts>& interrupts, Baseline baseline,
                                                   std::optional<std::string> run_id);

}  // namespace tessik::runtime
