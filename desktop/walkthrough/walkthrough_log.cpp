/*
 * Turns a walkthrough's start, step or end into one line of the activity record. `log_command`
 * reads the arguments, `log_detail` checks them and words the line, and only an accepted line is
 * recorded. The text is built from fixed wording, a bounded step number and a listed reason, so no
 * free text from the caller gets in.
 */
#include "desktop/walkthrough/walkthrough_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "desktop/app/app.h"
#include "desktop/state/activity.h"
#include "desktop/state/app_state.h"
#include "support/time.h"

namespace tessik::desktop::walkthrough {

namespace {

// Keep the array size equal to the number of entries: a larger size would add empty strings, and
// an empty reason would then be accepted.
constexpr std::array<std::string_view, 8> kEndReasons{"completed", "failed",      "stopped",     "step_cap",
                                                      "preflight", "no_progress", "kill_switch", "idle_timeout"};

constexpr const char* kOnlyEndHasReason = "only the end of a walkthrough has a reason";

}  // namespace

Result<std::string> log_detail(std::string_view entry, std::uint64_t step, const std::optional<std::string>& reason) {
  // Applies to every entry, even "start", whose text shows no number. The limit itself is allowed.
  if (step > kMaxSteps) return fail("a walkthrough has at most {} steps", kMaxSteps);
  if (entry == "start") {
    if (reason) return fail("{}", kOnlyEndHasReason);
    return std::string("Teach me started");
  }
  if (entry == "step") {
    if (reason) return fail("{}", kOnlyEndHasReason);
    return fmt::format("Teach me step {} finished", step);
  }
  if (entry == "end") {
    if (!reason || std::find(kEndReasons.begin(), kEndReasons.end(), *reason) == kEndReasons.end())
      return fail("a walkthrough ends for one of the known reasons");
    // "end" with step 3 and "failed" gives "Teach me ended after 3 steps: failed".
    return fmt::format("Teach me ended after {} steps: {}", step, *reason);
  }
  return fail("unknown walkthrough log entry: {}", entry);
}

commands::Outcome log_command(App& app, const commands::Invocation& call) {
  TESSIK_TRY(call.managed(app.managed.app_state, "state"));
  const auto entry = TESSIK_TRY(call.arg<std::string>("entry"));
  const auto step = TESSIK_TRY(call.arg<std::uint32_t>("step"));
  const auto reason = TESSIK_TRY(call.optional_arg<std::string>("reason"));
  auto detail = TESSIK_TRY(log_detail(entry, step, reason));
  state::record(app, {.at_ms = app.clock.now_ms(),
                      .kind = std::string(kActivityKind),
                      .tool = std::nullopt,
                      .ok = std::nullopt,
                      .detail = std::move(detail)});
  return nullptr;
}

}  // namespace tessik::desktop::walkthrough
