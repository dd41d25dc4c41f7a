// What the walkthrough switches on the screen and in the tool runtime, as
// two small interfaces, so the switching rules are tested without a
// display or a runtime.
#pragma once

#include "support/result.h"

namespace tessik::desktop::walkthrough {

// The controls strip and the menu's "Next step" item.
class Surface {
 public:
  virtual ~Surface() = default;
  // Places the strip near the top-right corner of the primary display and
  // shows it.
  virtual Status show_controls() = 0;
  virtual void hide_controls() = 0;
  virtual void set_next_enabled(bool enabled) = 0;
};

// What a walkthrough changes in the tool runtime.
class Markers {
 public:
  virtual ~Markers() = default;
  virtual bool kill_switch_active() = 0;
  // Markers stay 30000 ms while a walkthrough runs, else 8000 ms.
  virtual void set_walkthrough_hold(bool on) = 0;
  // Removes a marker that is still shown ("dismissed").
  virtual void dismiss_marker() = 0;
};

}  // namespace tessik::desktop::walkthrough
