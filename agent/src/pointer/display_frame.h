// Where the displays are: one display's frame in global screen points (the
// origin at the top-left corner of the main display, y growing downwards),
// and a point in the same space.
#pragma once

#include <vector>

namespace tessik::pointer {

struct DisplayFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The frames in the order the system lists the displays.
using DisplayLayout = std::vector<DisplayFrame>;

struct GlobalPoint {
  double x = 0;
  double y = 0;
};

}  // namespace tessik::pointer
