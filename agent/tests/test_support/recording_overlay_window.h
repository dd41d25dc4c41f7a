// An overlay window that records its calls in order and fails the one the
// test names, for tests of the pointer geometry and of the shell's sink.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "pointer/overlay_window.h"

namespace tessik::test {

class RecordingOverlayWindow final : public pointer::OverlayWindow {
 public:
  // "click_through(1)", "frame(x,y,w,h)", "show", "outer_origin".
  std::vector<std::string> calls;
  // The window's origin as `outer_origin` reports it.
  pointer::GlobalPoint origin;
  // The call (by its name before any parenthesis) that fails, and its text.
  std::optional<std::string> failing;
  std::string failure = "the pointer overlay failed: no window";

  Status set_click_through(bool on) override { return note("click_through", fmt::format("({})", on ? 1 : 0)); }
  Status set_frame(const pointer::DisplayFrame& f) override {
    return note("frame", fmt::format("({},{},{},{})", f.x, f.y, f.width, f.height));
  }
  Status show() override { return note("show", ""); }
  Result<pointer::GlobalPoint> outer_origin() override {
    if (auto noted = note("outer_origin", ""); !noted) return std::move(noted).take_error();
    return origin;
  }

 private:
  Status note(const std::string& name, const std::string& detail) {
    calls.push_back(name + detail);
    if (failing == name) return Error{failure};
    return {};
  }
};

}  // namespace tessik::test
