/*
 * Shows and hides the heads-up strip for one dictation at a time. Once a newer dictation owns the
 * strip, an older one's ended, failed or dropped call does nothing. The mutex guards just the
 * owner and the generation, and is released before the strip is touched.
 */
#include "desktop/dictation/heads_up.h"

namespace tessik::desktop::dictation {

void HeadsUp::listening(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    owner_ = id;
  }
  services_.show_hud();
}

void HeadsUp::ended(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (owner_ != id) return;
  }
  services_.hide_hud();
}

void HeadsUp::failed(const std::string& id) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (id.empty()) {
      generation = ++generation_;
      owner_.clear();
    } else {
      // An older dictation's error must not hide a newer one's.
      if (owner_ != id) return;
      generation = generation_;
    }
  }
  if (id.empty()) services_.show_hud();
  services_.after_hud_delay([this, generation] {
    {
      std::lock_guard lock(mutex_);
      // An error at generation 4 followed by a new dictation, which makes it 5, leaves this late
      // hide with nothing to do.
      if (generation_ != generation) return;
    }
    services_.hide_hud();
  });
}

void HeadsUp::dropped(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (owner_ != id) return;
    owner_.clear();
  }
  services_.hide_hud();
}

}  // namespace tessik::desktop::dictation
