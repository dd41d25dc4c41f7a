// Reading an X11 selection as a requestor: one connection and one hidden
// window of its own, which receive the owner's answers. Large answers come
// in pieces (the INCR protocol) and are put together here. Blocks the
// calling thread; one reader serves one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "support/expected.h"

namespace tessik::platform::x11 {

using Deadline = std::chrono::steady_clock::time_point;

// One converted target: the type the owner answered with, its item size in
// bits, and the items in host order (32-bit items take 4 bytes each).
struct SelectionData {
  Atom type = None;
  int format = 8;
  std::string data;
};

enum class ReadFailure {
  Refused,   // no owner, or the owner cannot give this target
  TimedOut,  // no complete answer before the deadline
  TooLarge,  // more than the size cap
};

class SelectionReader {
 public:
  // "cannot open the X display {name}".
  static Result<SelectionReader> open(const Options& options);
  SelectionReader(SelectionReader&& other) noexcept;
  SelectionReader& operator=(SelectionReader&&) = delete;
  ~SelectionReader();

  Connection& connection() { return connection_; }

  // Asks the selection's owner for one target.
  support::Expected<SelectionData, ReadFailure> convert(Atom selection, Atom target, Deadline deadline,
                                                        std::size_t size_cap);
  // The targets the owner offers; empty when it names none in time.
  std::vector<Atom> targets(Atom selection, Deadline deadline);
  // The most one property change may carry on this server, in bytes.
  std::size_t largest_property() const;
  // The process that owns a window: its _NET_WM_PID, its client leader's,
  // or the nearest parent's that has one.
  std::optional<std::int32_t> window_pid(Window window);

 private:
  SelectionReader(Connection connection, Window window, Atom property)
      : connection_(std::move(connection)), window_(window), property_(property) {}
  // The next event for our window that `matches`, or none at the deadline.
  template <class Match>
  std::optional<XEvent> wait_for(Deadline deadline, Match matches);
  // Reads and deletes our property; none when it is too large.
  std::optional<SelectionData> take_property(std::size_t size_cap, bool& too_large);

  Connection connection_;
  Window window_;
  Atom property_;
};

}  // namespace tessik::platform::x11
