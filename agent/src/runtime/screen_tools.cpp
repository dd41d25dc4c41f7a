// The runtime's own handling of the two tools that need its members:
// "take_screenshot" (it keeps the geometry of the last good capture) and
// "point_on_screen" (it owns the pointer slot), and those members.
#include <cmath>

#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "support/blocking.h"
#include "tools/screen.h"

namespace tessik::runtime {

void ToolRuntime::record_capture(const tools::point::CaptureGeometry& geometry) {
  std::lock_guard lock(capture_mutex_);
  last_capture_ = geometry;
}

std::optional<tools::point::CaptureGeometry> ToolRuntime::last_capture() const {
  std::lock_guard lock(capture_mutex_);
  return last_capture_;
}

void ToolRuntime::set_pointer_sink(std::shared_ptr<pointer::PointerSink> sink) {
  set_pointer_sink_with_clock(std::move(sink), std::make_shared<pointer::SystemClock>());
}

void ToolRuntime::set_pointer_sink_with_clock(std::shared_ptr<pointer::PointerSink> sink,
                                              std::shared_ptr<const pointer::Clock> clock,
                                              std::shared_ptr<support::Sleeper> sleeper) {
  pointer_.install(std::move(sink), std::move(clock), std::move(sleeper));
}

std::optional<pointer::PointerService> ToolRuntime::pointer_service(const support::asio::any_io_executor& executor) {
  return pointer_.service(executor);
}

void ToolRuntime::clear_pointer(pointer::ClearReason reason) { pointer_.clear(reason); }

support::awaitable<Result<std::string>> ToolRuntime::take_screenshot(const nlohmann::json& args) {
  auto shot = co_await tools::screen::capture_screenshot(args, services_, clock_);
  if (!shot) co_return std::move(shot).take_error();
  // A failed capture leaves the previous geometry in place.
  record_capture(shot->geometry);
  co_return std::move(shot->output);
}

support::awaitable<Result<std::string>> ToolRuntime::point_on_screen(const nlohmann::json& args) {
  auto request = tools::point::parse_request(args);
  if (!request) co_return std::move(request).take_error();
  auto service = pointer_service(co_await support::asio::this_coro::executor);
  if (!service) co_return fail("this build cannot show an on-screen marker");

  const auto capture = last_capture();
  const double x = request->x, y = request->y;
  auto workspace = services_.workspace;
  auto clock = clock_;
  // A named local: GCC 12 mishandles a lambda made inside a co_await.
  auto resolve = [capture, workspace, clock, x, y] {
    tools::point::SystemWindows windows(workspace.get());
    return tools::point::resolve_point(capture, clock->now_ms(), windows, x, y);
  };
  auto resolved = co_await support::run_blocking_result(services_.pool, std::move(resolve), "tool task failed");
  if (!resolved) co_return std::move(resolved).take_error();
  const pointer::GlobalPoint point = *resolved;

  if (auto shown = co_await service->show(std::move(request->label), point.x, point.y); !shown)
    co_return std::move(shown).take_error();
  // The switch turned on while the marker was being placed: take it away.
  if (kill_switch_active()) {
    service->clear(pointer::ClearReason::KillSwitch);
    co_return fail("kill switch active");
  }
  co_return fmt::format(
      "Marker shown at screen point ({}, {}). It clears by itself after a few seconds; it only points and does not "
      "click.",
      std::llround(point.x), std::llround(point.y));
}

}  // namespace tessik::runtime
