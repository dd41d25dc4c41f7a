/*
 * Decides from the caller's timestamps alone which pointer moves pass and when a held one is due.
 */
#include "desktop/platform/motion_pacer.h"

#include <algorithm>

namespace tessik::desktop::platform {

bool MotionPacer::on_move(std::int64_t now_ms, bool button_held) {
  last_move_ = now_ms;
  if (button_held || !last_handed_ || now_ms - *last_handed_ >= timing_.interval_ms) {
    handed_on(now_ms);
    return true;
  }
  held_ = true;
  return false;
}

std::optional<std::int64_t> MotionPacer::due() const {
  if (!held_) return std::nullopt;
  // Whichever comes first: handed on at 1000 and last moved at 1200, the defaults give min(1500,
  // 1280) = 1280.
  return std::min(*last_handed_ + timing_.interval_ms, last_move_ + timing_.still_ms);
}

void MotionPacer::handed_on(std::int64_t now_ms) {
  held_ = false;
  last_handed_ = now_ms;
}

}  // namespace tessik::desktop::platform
