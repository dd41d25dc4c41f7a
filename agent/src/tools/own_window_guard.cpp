/*
 * Works out which application window would receive input, compares it with the window a person
 * approved, and moves the focus there when one of this program's windows holds it. `keep_off` ties
 * this together: approval first, then focus, then the permit, then the move and a second look at
 * the focus. Its `Handover` goes to `noted`, which adds the move to the tool's outcome.
 */
#include "tools/own_window_guard.h"

#include <unistd.h>

#include <fmt/format.h>

namespace tessik::tools::own_windows {

namespace {

std::string handover_name(const platform::RunningApp& app) {
  return app.name.empty() ? std::string("the window in front before it") : app.name;
}

}  // namespace

bool gives_input(std::string_view tool) { return tool == "ui_type" || tool == "press_keys" || tool == "ui_click"; }

std::int32_t own_pid() { return static_cast<std::int32_t>(::getpid()); }

Result<InputTarget> input_target(platform::Workspace* workspace) {
  const auto none = [] { return fail("no application window would receive the input"); };
  if (!workspace) return none();
  const bool ours = workspace->has_focus(own_pid());
  const auto window = ours ? workspace->topmost_window_except(own_pid()) : workspace->focused_window();
  // Also catches one of our own windows coming back from the query, since the focus may shift
  // between the two calls to the workspace.
  if (!window || window->app.pid == own_pid()) return none();
  // The key is built from id, maker, application name and title, so a window is compared by more
  // than its id.
  return InputTarget{window->id,     window->app.name,
                     window->title,  ours,
                     window->app.app_id, window->maker,
                     window_key(window->id, window->maker, window->app.name, window->title)};
}

std::string shown(const InputTarget& target) {
  if (target.app.empty()) return fmt::format("the window \"{}\"", target.title);
  if (target.title.empty()) return target.app;
  return fmt::format("{} (\"{}\")", target.app, target.title);
}

Result<std::optional<InputTarget>> approved_target(platform::Workspace* workspace,
                                                   const std::optional<ApprovedWindow>& approved_window) {
  // With no approved window the workspace is not consulted, so a null one is no error here.
  if (!approved_window) return std::optional<InputTarget>{};
  auto now = input_target(workspace);
  if (now && now->key == approved_window->key) return std::optional<InputTarget>{std::move(*now)};
  if (!now) return fail("the window changed since you approved: {} now", now.error());
  // Same id but another key: said separately, because the window named may look like the approved
  // one.
  if (now->window == approved_window->id)
    return fail("the window changed since you approved: the input would now go to {} instead, a window that took "
                "the place of the one approved",
                shown(*now));
  return fail("the window changed since you approved: the input would now go to {} instead", shown(*now));
}

Status still_approved(platform::Workspace* workspace, const std::optional<ApprovedWindow>& approved_window) {
  TESSIK_TRY(approved_target(workspace, approved_window));
  return {};
}

Result<Handover> keep_off(platform::Workspace* workspace, const Permit& permit, std::string_view doing) {
  // Works while our window still has the focus, as `input_target` then looks at the window behind
  // it. The result is read before the focus moves, so `brought_forward` stays true in it.
  auto approved = TESSIK_TRY(approved_target(workspace, permit.approved_window()));
  if (!workspace || !workspace->has_focus(own_pid())) return Handover{std::nullopt, std::move(approved)};
  const auto other = workspace->topmost_window_except(own_pid());
  if (!other) return refusal(doing, "it has the keyboard focus and no other application's window is open");
  const std::string name = handover_name(other->app);
  // Asked only once there is a window to move to: `act` marks the permit as acted, and a refusal
  // above has changed nothing.
  TESSIK_TRY(permit.act());
  if (auto given = workspace->give_focus(other->id); !given)
    return refusal(doing, fmt::format("it has the keyboard focus and {} could not be brought back to the front ({})",
                                      name, given.error()));
  // A successful `give_focus` is not taken as proof; input sent while ours still had the focus
  // would land in our window.
  if (workspace->has_focus(own_pid()))
    return refusal(doing, fmt::format("it kept the keyboard focus after {} was brought back to the front", name));
  return Handover{name, std::move(approved)};
}

Error refusal(std::string_view doing, std::string_view why) {
  return fail("refusing to {} in Tessik's own window: {}; click into the window the input is meant for, then retry",
              doing, why);
}

Result<std::string> noted(Result<std::string> outcome, const Handover& handover) {
  if (!handover.app) return outcome;
  const auto with_note = [&](std::string_view text) {
    return fmt::format("{} (Tessik's own window had the keyboard focus, so {} was brought back to the front first)",
                       text, *handover.app);
  };
  // A failed outcome gets the note too, since the focus has moved either way.
  if (!outcome) return Error{with_note(outcome.error())};
  return with_note(*outcome);
}

}  // namespace tessik::tools::own_windows
