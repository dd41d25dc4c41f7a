#include "desktop/walkthrough/controls.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "desktop/app/app.h"
#include "desktop/words/words.h"
#include "runtime/tool_runtime.h"

namespace tessik::desktop::walkthrough {

namespace {

// The runtime's side of a walkthrough; without a runtime there is no kill
// switch to refuse a start and no marker to dismiss.
class RuntimeMarkers final : public Markers {
 public:
  explicit RuntimeMarkers(tessik::runtime::ToolRuntime* runtime) : runtime_(runtime) {}
  bool kill_switch_active() override { return runtime_ && runtime_->kill_switch_active(); }
  void set_walkthrough_hold(bool on) override {
    if (runtime_) runtime_->set_walkthrough_hold(on);
  }
  void dismiss_marker() override {
    if (runtime_) runtime_->clear_pointer(tessik::pointer::ClearReason::Dismissed);
  }

 private:
  tessik::runtime::ToolRuntime* runtime_;
};

}  // namespace

std::optional<platform::Point> controls_position(const std::optional<platform::Monitor>& primary) {
  if (!primary) return std::nullopt;
  const auto frame = platform::logical_frame(*primary);
  if (!frame) return std::nullopt;
  return platform::Point{frame->x + std::max(frame->width - kStripWidth - kRightMargin, 0.0), frame->y + kTopMargin};
}

void end(Surface& surface, Markers& markers) {
  surface.hide_controls();
  surface.set_next_enabled(false);
  markers.set_walkthrough_hold(false);
  markers.dismiss_marker();
}

Status set_active(Surface& surface, Markers& markers, bool active) {
  if (!active) {
    end(surface, markers);
    return {};
  }
  // The page shows the refusal to the person as it is.
  if (markers.kill_switch_active()) return Error{words::for_person("All Mac actions are paused by the kill switch.")};
  markers.set_walkthrough_hold(true);
  surface.set_next_enabled(true);
  auto shown = surface.show_controls();
  if (!shown) end(surface, markers);
  return shown;
}

Status ControlsSurface::show_controls() {
  if (!app_.windows.is_visible(kWindow)) return fail("the walkthrough controls window is missing");
  // A primary display that cannot be read leaves the strip where it is.
  if (auto primary = app_.windows.primary_monitor()) {
    if (auto position = controls_position(*primary)) {
      if (auto moved = app_.windows.move(kWindow, *position); !moved)
        return fail("cannot place the walkthrough controls: {}", moved.error());
    }
  }
  // Shown without the keyboard focus: the user goes on working where they
  // were.
  if (auto shown = app_.windows.show(kWindow); !shown)
    return fail("cannot show the walkthrough controls: {}", shown.error());
  return {};
}

void ControlsSurface::hide_controls() {
  if (!app_.windows.is_visible(kWindow)) return;
  if (auto hidden = app_.windows.hide(kWindow); !hidden)
    fmt::print(stderr, "walkthrough: cannot hide the controls: {}\n", hidden.error());
}

void ControlsSurface::set_next_enabled(bool enabled) {
  // The tray item's handle; before the menu exists there is nothing to
  // update.
  if (auto& icon = app_.managed.tray_icon) icon->set_item_enabled(kNextItem, enabled);
}

void hide_for_kill_switch(App& app) {
  ControlsSurface surface(app);
  RuntimeMarkers markers(app.managed.tool_runtime.get());
  end(surface, markers);
}

commands::Outcome set_command(App& app, const commands::Invocation& call) {
  const bool active = TESSIK_TRY(call.arg<bool>("active"));
  ControlsSurface surface(app);
  RuntimeMarkers markers(app.managed.tool_runtime.get());
  TESSIK_TRY(set_active(surface, markers, active));
  return nullptr;
}

}  // namespace tessik::desktop::walkthrough
