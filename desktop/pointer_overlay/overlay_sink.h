// The pointer overlay: how the shell draws the pointer service's on-screen
// marker. The window labelled "pointer" is a transparent, click-through,
// always-on-top window that covers the display under the marker; its page
// draws the marker on "pointer:show" and removes it on "pointer:clear".
// While a marker shows, plain Escape is a global shortcut (its press clears
// the marker), and the display layout is watched, so that a marker never
// stays on a display that moved, changed size or went away.
//
// The pointer service calls the sink from its own task; the window work is
// carried out on the main thread, which owns the windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "pointer/display_frame.h"
#include "pointer/pointer_sink.h"
#include "support/result.h"

namespace tessik::runtime {
class ToolRuntime;
}

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::pointer_overlay {

class OverlayShape;

inline constexpr const char* kShowEvent = "pointer:show";
inline constexpr const char* kClearEvent = "pointer:clear";
// How often a shown marker's display layout is compared with the one it was
// shown on.
inline constexpr std::chrono::milliseconds kWatchPeriod{500};

// The connected displays in logical points, in the order the platform lists
// them; a monitor whose scale factor is not a positive finite number is
// left out. On the main thread. Errors: "cannot list displays: {}".
Result<tessik::pointer::DisplayLayout> display_frames(App& app);

// The id of the marker the sink last drew; shared with the display
// watchers.
struct CurrentMarker {
  std::mutex mutex;
  std::optional<std::uint64_t> id;

  std::optional<std::uint64_t> get() {
    std::lock_guard lock(mutex);
    return id;
  }
  void set(std::optional<std::uint64_t> value) {
    std::lock_guard lock(mutex);
    id = value;
  }
};

class OverlaySink final : public tessik::pointer::PointerSink, public std::enable_shared_from_this<OverlaySink> {
 public:
  // `shape` keeps the overlay from painting black without a compositing
  // manager; none shows the window whole.
  OverlaySink(App& app, std::shared_ptr<OverlayShape> shape);

  Status check(double x, double y) override;
  Status show(const tessik::pointer::ShowMarker& marker) override;
  void clear(std::uint64_t id, tessik::pointer::ClearReason reason) override;
  void escape_register() override;
  void escape_release() override;

  std::optional<std::uint64_t> current() { return current_->get(); }
  // Whether this sink holds plain Escape; read it on the main thread.
  bool holds_escape() const { return escape_held_; }

 private:
  // On the main thread.
  void take_escape();
  void give_back_escape();

  App& app_;
  std::shared_ptr<OverlayShape> shape_;
  std::shared_ptr<CurrentMarker> current_ = std::make_shared<CurrentMarker>();
  bool escape_held_ = false;  // main thread only
};

// Installs the overlay as the runtime's pointer sink. Cannot fail; without a
// runtime there is nothing to install it in.
void init(App& app, std::shared_ptr<tessik::runtime::ToolRuntime> runtime, std::shared_ptr<OverlayShape> shape);

}  // namespace tessik::desktop::pointer_overlay
