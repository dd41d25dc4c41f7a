#include "desktop/pointer_overlay/overlay_sink.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "desktop/app/app.h"
#include "desktop/pointer_overlay/main_thread_call.h"
#include "desktop/pointer_overlay/overlay_handle.h"
#include "desktop/pointer_overlay/overlay_shape.h"
#include "pointer/placement.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"

namespace tessik::desktop::pointer_overlay {

namespace {

namespace asio = boost::asio;
using tessik::pointer::ClearReason;
using tessik::pointer::DisplayLayout;

const platform::Shortcut kEscape{0, "Escape"};

Result<DisplayLayout> display_frames_on_main_thread(App& app) {
  return call_on_main_thread<DisplayLayout>(app.main_thread, [&app] { return display_frames(app); });
}

// One per shown marker, until the marker is gone or its displays changed.
// The watcher never hides the window itself: it asks the pointer service to
// clear its marker, which then clears it through the sink, so the service
// and the screen stay in step.
asio::awaitable<void> watch_displays(App& app, std::shared_ptr<CurrentMarker> current, std::uint64_t id,
                                     DisplayLayout shown) {
  for (;;) {
    co_await app.sleeper.sleep(kWatchPeriod);
    if (current->get() != id) co_return;
    // A layout that cannot be read is no change.
    const bool changed = co_await support::run_blocking(app.blocking, [&app, &shown] {
      auto now = display_frames_on_main_thread(app);
      return now && tessik::pointer::layout_changed(shown, *now);
    });
    if (!changed) continue;
    app.hooks.clear_pointer(app, ClearReason::DisplayChanged);
    co_return;
  }
}

struct Shown {
  tessik::pointer::GlobalPoint relative;
  DisplayLayout layout;
};

}  // namespace

Result<DisplayLayout> display_frames(App& app) {
  auto monitors = app.windows.monitors();
  if (!monitors) return fail("cannot list displays: {}", monitors.error());
  DisplayLayout layout;
  for (const auto& monitor : *monitors)
    if (auto frame = platform::logical_frame(monitor))
      layout.push_back({frame->x, frame->y, frame->width, frame->height});
  return layout;
}

OverlaySink::OverlaySink(App& app, std::shared_ptr<OverlayShape> shape) : app_(app), shape_(std::move(shape)) {}

Status OverlaySink::check(double x, double y) {
  auto layout = TESSIK_TRY(display_frames_on_main_thread(app_));
  TESSIK_TRY(tessik::pointer::place(layout, x, y));
  return {};
}

Status OverlaySink::show(const tessik::pointer::ShowMarker& marker) {
  // What the main thread uses it keeps alive itself: a caller that stops
  // waiting may be gone when it runs.
  auto shown = call_on_main_thread<Shown>(app_.main_thread,
                                          [self = shared_from_this(), x = marker.x, y = marker.y]() -> Result<Shown> {
                                            App& app = self->app_;
                                            if (!app.windows.is_visible(kWindow))
                                              return fail("the pointer overlay window is missing");
                                            auto layout = TESSIK_TRY(display_frames(app));
                                            OverlayHandle handle(app, self->shape_.get(), {x, y});
                                            auto relative = TESSIK_TRY(tessik::pointer::present(handle, layout, x, y));
                                            TESSIK_TRY(handle.settle(relative));
                                            return Shown{relative, std::move(layout)};
                                          });
  if (!shown) return std::move(shown).take_error();

  current_->set(marker.id);
  asio::co_spawn(app_.runtime.executor(), watch_displays(app_, current_, marker.id, std::move(shown->layout)),
                 [](std::exception_ptr) {});

  nlohmann::ordered_json payload;
  payload["id"] = marker.id;
  payload["x"] = shown->relative.x;
  payload["y"] = shown->relative.y;
  payload["label"] = marker.label;
  payload["holdMs"] = marker.hold_ms;
  app_.events.emit_to(std::string(kWindow), kShowEvent, std::move(payload));
  return {};
}

void OverlaySink::clear(std::uint64_t id, ClearReason reason) {
  nlohmann::ordered_json payload;
  payload["id"] = id;
  payload["reason"] = std::string(tessik::pointer::json_name(reason));
  app_.events.emit_to(std::string(kWindow), kClearEvent, std::move(payload));
  // The replacing marker is shown next, on the window as it is.
  if (reason == ClearReason::Replaced) return;
  current_->set(std::nullopt);
  app_.main_thread.post([self = shared_from_this()] {
    if (auto hidden = self->app_.windows.hide(kWindow); !hidden)
      fmt::print(stderr, "pointer: cannot hide the overlay: {}\n", hidden.error());
    // With no marker left Escape belongs to the other programs again,
    // whichever way the marker went.
    self->give_back_escape();
  });
}

void OverlaySink::escape_register() {
  app_.main_thread.post([self = shared_from_this()] { self->take_escape(); });
}

void OverlaySink::escape_release() {
  app_.main_thread.post([self = shared_from_this()] { self->give_back_escape(); });
}

void OverlaySink::take_escape() {
  if (escape_held_) return;
  if (auto taken = app_.shortcuts.register_shortcut(kEscape); !taken) {
    fmt::print(stderr, "pointer: Escape is unavailable: {}\n", taken.error());
    return;
  }
  escape_held_ = true;
}

void OverlaySink::give_back_escape() {
  if (!escape_held_) return;
  escape_held_ = false;
  app_.shortcuts.unregister_shortcut(kEscape);
}

void init(App& app, std::shared_ptr<tessik::runtime::ToolRuntime> runtime, std::shared_ptr<OverlayShape> shape) {
  if (runtime) runtime->set_pointer_sink(std::make_shared<OverlaySink>(app, std::move(shape)));
}

}  // namespace tessik::desktop::pointer_overlay
