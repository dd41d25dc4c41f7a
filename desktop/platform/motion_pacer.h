// How often a web view hears of the pointer's moves. WebKit spends several
// milliseconds of CPU on every move it is handed (a trip to the web process
// and back, a hit test, a rendering update and the display refresh that
// follows it), whatever the page, so a pointer moving over a window cost a
// fifth of a core. A person sees a hover change when the pointer arrives
// somewhere, not at each point it passes: the first move after the pointer
// kept still goes through at once, a pointer that keeps moving is handed on
// at most once per interval, the latest place only, and where it stops is
// handed on as soon as it has kept still briefly. While a button is held
// (a drag, a selection) every move goes through.
#pragma once

#include <cstdint>
#include <optional>

namespace tessik::desktop::platform {

class MotionPacer {
 public:
  struct Timing {
    std::int64_t interval_ms = 500;  // at most one move per interval while the pointer keeps moving
    std::int64_t still_ms = 80;      // this long without a move, the pointer has stopped
  };

  MotionPacer() = default;
  explicit MotionPacer(Timing timing) : timing_(timing) {}

  // A move at `now_ms`: true when it goes to the view now; false when it is
  // held back, in place of any move held before it.
  bool on_move(std::int64_t now_ms, bool button_held);

  // When the held move is to be handed on; none when no move is held.
  std::optional<std::int64_t> due() const;

  // The held move was handed on at `now_ms` (when due, or before any other
  // pointer or key event, so that the view sees the events in order).
  void handed_on(std::int64_t now_ms);

  bool holding() const { return held_; }

 private:
  Timing timing_;
  std::optional<std::int64_t> last_handed_;
  std::int64_t last_move_ = 0;
  bool held_ = false;
};

}  // namespace tessik::desktop::platform
