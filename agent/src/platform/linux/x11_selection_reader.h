// Reading an X11 selection as a requestor: one connection and one hidden
// window of its own, which receive the owner's answers. Large answers come
// in pieces (the INCR protocol) and are put together here. Blocks the
// calling thread; one reader serves one thread.
//
// An owner gets `quiet_limit` to answer and the same again for each piece
// of a large answer, so a long transfer that keeps moving is not cut short,
// but nothing runs past `deadline`. A large answer over the size cap is
// still taken to its end, piece by piece, and thrown away: its owner is left
// as it would be after any complete transfer. After a read that failed, the
// reader takes a new window, so a late answer or piece meant for it can
// never be taken for part of the next one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "support/result.h"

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

  struct Limits {
    Deadline deadline;
    std::chrono::milliseconds quiet_limit;
    std::size_t size_cap;
  };
  // Asks the selection's owner for one target.
  support::Result<SelectionData, ReadFailure> convert(Atom selection, Atom target, const Limits& limits);
  // The targets the owner offers.
  support::Result<std::vector<Atom>, ReadFailure> targets(Atom selection, Deadline deadline,
                                                          std::chrono::milliseconds quiet_limit);
  // The process that owns a window: its _NET_WM_PID, its client leader's,
  // or the nearest parent's that has one.
  std::optional<std::int32_t> window_pid(Window window);

 private:
  SelectionReader(Connection connection, Window window, Atom property)
      : connection_(std::move(connection)), window_(window), property_(property) {}
  support::Result<SelectionData, ReadFailure> convert_once(Atom selection, Atom target, const Limits& limits);
  // The next event for our window that `matches`, or none at the deadline.
  template <class Match>
  std::optional<XEvent> wait_for(Deadline deadline, Match matches);
  // A new window for the answers, the old one destroyed.
  void renew_window();
  // Reads and deletes our property; none when it is too large.
  std::optional<SelectionData> take_property(std::size_t size_cap, bool& too_large);
  // Deletes our property unread: false when it was the empty piece that
  // ends a transfer.
  bool drop_piece();

  Connection connection_;
  Window window_;
  Atom property_;
};

}  // namespace tessik::platform::x11
