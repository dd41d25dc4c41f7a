// What draws the on-screen marker: the desktop shell implements it over its
// overlay window and installs it in the tool runtime. The pointer service
// calls it from its own task, one call at a time, never from the platform's
// main thread; an implementation that must touch windows there forwards the
// work itself.
#pragma once

#include <cstdint>
#include <string>

#include "pointer/clear_reason.h"
#include "support/result.h"

namespace tessik::pointer {

// One marker to draw: at a global point, with its label, for `hold_ms`.
struct ShowMarker {
  std::string label;
  std::uint64_t id = 0;
  double x = 0;
  double y = 0;
  std::uint64_t hold_ms = 0;
  bool operator==(const ShowMarker&) const = default;
};

class PointerSink {
 public:
  virtual ~PointerSink() = default;
  // Whether a marker could be drawn at this global point now; the error
  // goes to the requester unchanged ("that place is not on a connected
  // display").
  virtual Status check(double x, double y) = 0;
  // Draws the marker; an error means that nothing is visible.
  virtual Status show(const ShowMarker& marker) = 0;
  // Removes the marker with this id. With "replaced" a show of the next
  // marker follows at once, so the overlay may stay up.
  virtual void clear(std::uint64_t id, ClearReason reason) = 0;
  // Takes plain Esc as a global shortcut whose press clears the marker with
  // "escape"; reports its own failures.
  virtual void escape_register() = 0;
  // Gives that shortcut back, if it is taken.
  virtual void escape_release() = 0;
};

}  // namespace tessik::pointer
