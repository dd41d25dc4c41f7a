/*
 * Asks a selection's owner to convert one target, waits for the answer on a hidden window and
 * takes it out of a property there, whole or piece by piece. convert runs convert_once and changes
 * the window after a failure that may leave the owner still writing. Conversions share one window
 * and one property, so each must end before the next begins. Waiting throws away events that do
 * not match, so the order in which convert_once waits is part of the protocol. The process lookup
 * at the end uses just the connection and walks the window tree.
 */
#include "platform/linux/x11_selection_reader.h"

#include <poll.h>

#include <cstring>

namespace tessik::platform::x11 {

namespace {

// The parents walked up from a selection's owner window to find its process.
constexpr int kParentsWalked = 8;

// Rounds down, so less than a millisecond left counts as none. The cap of a minute keeps the cast
// to int in range; wait_for loops, so a later deadline is simply polled for again.
int milliseconds_left(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long>(left.count(), 60'000));
}

// Xlib hands 32-bit items as longs and 16-bit items as shorts; a snapshot
// keeps 4 and 2 bytes per item.
std::string host_items(const unsigned char* data, int format, unsigned long count) {
  if (format == 32) {
    // Where long has 8 bytes, three atoms arrive as 24 bytes and leave as 12; a plain copy of
    // count * 4 bytes would take one and a half of them.
    std::string out(count * 4, '\0');
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      const auto item = static_cast<std::uint32_t>(items[i]);
      std::memcpy(out.data() + i * 4, &item, 4);
    }
    return out;
  }
  const std::size_t size = format == 16 ? 2 : 1;
  return std::string(reinterpret_cast<const char*>(data), count * size);
}

// The event mask is set at creation because PropertyNotify, which announces each INCR piece, is
// sent just to clients that selected it. SelectionNotify needs no mask.
Window answer_window(Connection& connection) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(connection.display(), connection.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                       CopyFromParent, CWEventMask, &attributes);
}

}  // namespace

Result<SelectionReader> SelectionReader::open(const Options& options) {
  auto connection = Connection::open({options.display, 1.0});
  if (!connection) return std::move(connection).take_error();
  const Window window = answer_window(*connection);
  const Atom property = connection->atom("_TESSIK_SELECTION");
  return SelectionReader(std::move(*connection), window, property);
}

void SelectionReader::renew_window() {
  XDestroyWindow(connection_.display(), window_);
  window_ = answer_window(connection_);
  // Whatever still came for the old window is of no use.
  XSync(connection_.display(), False);
  // The round trip before this has brought in what the server sent for the old window, so draining
  // the queue here leaves none of it for the next wait.
  while (XPending(connection_.display()) > 0) {
    XEvent event;
    XNextEvent(connection_.display(), &event);
  }
  (void)connection_.sync_errors();
}

// Leaves None in the moved-from reader, so its destructor does not destroy the window that this
// one now uses.
SelectionReader::SelectionReader(SelectionReader&& other) noexcept
    : connection_(std::move(other.connection_)),
      window_(std::exchange(other.window_, None)),
      property_(other.property_) {}

SelectionReader::~SelectionReader() {
  if (window_ != None && connection_.display()) XDestroyWindow(connection_.display(), window_);
}

// Queued events are looked at before the clock, so a match that has already arrived is returned
// even past the deadline. The queue must also be emptied before poll: Xlib may have read events
// off the socket already, and poll would not wake for those. The result of poll is not needed, as
// the loop checks both conditions again.
template <class Match>
std::optional<XEvent> SelectionReader::wait_for(Deadline deadline, Match matches) {
  Display* display = connection_.display();
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.xany.window == window_ && matches(event)) return event;
    }
    const int left = milliseconds_left(deadline);
    if (left == 0) return std::nullopt;
    pollfd ready{ConnectionNumber(display), POLLIN, 0};
    ::poll(&ready, 1, left);
  }
}

std::optional<SelectionData> SelectionReader::take_property(std::size_t size_cap, bool& too_large) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Asked in 32-bit units; one unit more than the cap tells a larger value.
  const long units = static_cast<long>(size_cap / 4 + 1);
  if (XGetWindowProperty(connection_.display(), window_, property_, 0, units, True, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success)
    return std::nullopt;
  SelectionData read{type, format, data ? host_items(data, format, count) : std::string()};
  if (data) XFree(data);
  // Both tests are needed because units round up: with a cap of 10, three units fetch 12 bytes, so
  // an 11-byte value leaves nothing after it and is caught by its size.
  if (after > 0 || read.data.size() > size_cap) {
    too_large = true;
    // The server deletes on reading only when the whole value was read, so a value that was cut
    // short is deleted here. During an INCR transfer this also asks for the next piece.
    XDeleteProperty(connection_.display(), window_, property_);
    return std::nullopt;
  }
  return read;
}

support::Result<SelectionData, ReadFailure> SelectionReader::convert(Atom selection, Atom target,
                                                                     const Limits& limits) {
  auto read = convert_once(selection, target, limits);
  // After a refusal the window is kept; after the other failures the owner may still write to it.
  if (!read && read.failure() != ReadFailure::Refused) renew_window();
  return read;
}

support::Result<SelectionData, ReadFailure> SelectionReader::convert_once(Atom selection, Atom target,
                                                                          const Limits& limits) {
  Display* display = connection_.display();
  // Worked out afresh for each wait: with a quiet limit of 2 s and the deadline 1 s away, the wait
  // ends after 1 s.
  const auto next_by = [&] { return std::min(limits.deadline, std::chrono::steady_clock::now() + limits.quiet_limit); };
  if (XGetSelectionOwner(display, selection) == None) return ReadFailure::Refused;
  // Clears what an earlier conversion may have left, so it cannot be read as this answer.
  XDeleteProperty(display, window_, property_);
  XConvertSelection(display, selection, target, property_, window_, CurrentTime);
  XFlush(display);
  // The owner writes the property before it sends SelectionNotify, so this wait also discards the
  // PropertyNotify for that first write. The loop below therefore does not take the INCR
  // announcement for a piece.
  auto answered = wait_for(next_by(), [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.selection == selection && e.xselection.target == target;
  });
  if (!answered) return ReadFailure::TimedOut;
  if (answered->xselection.property == None) return ReadFailure::Refused;

  // Deleting the property after reading it is what asks an INCR owner for
  // its first piece.
  bool too_large = false;
  auto first = take_property(limits.size_cap, too_large);
  if (too_large) return ReadFailure::TooLarge;
  if (!first) return ReadFailure::Refused;
  if (first->type != connection_.atom("INCR")) return std::move(*first);
  // Deleting the announcement began the transfer. An owner in the middle of
  // one waits for each piece to be taken, and some (xclip) end when the
  // window they write to is gone, or wait for ever when it never asks for
  // more: so a transfer over the cap is read to its end all the same, and
  // thrown away.
  bool over_cap = false;
  if (first->format == 32 && first->data.size() == 4) {
    std::uint32_t at_least = 0;  // a lower bound of the size
    std::memcpy(&at_least, first->data.data(), 4);
    over_cap = at_least > limits.size_cap;
  }

  SelectionData whole;
  bool begun = false;
  for (;;) {
    auto piece_ready = wait_for(next_by(), [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
    });
    if (!piece_ready) return over_cap ? ReadFailure::TooLarge : ReadFailure::TimedOut;
    if (over_cap) {
      if (!drop_piece()) return ReadFailure::TooLarge;  // the empty piece ends it
      continue;
    }
    // The cap holds for the sum: with a cap of 100 and 70 bytes held, a piece of 40 exceeds the
    // remaining 30 and turns the transfer into one that is dropped. The subtraction cannot wrap,
    // since no accepted piece is larger than the remainder.
    auto piece = take_property(limits.size_cap - whole.data.size(), too_large);
    if (too_large) {
      over_cap = true;
      whole = SelectionData{};
      continue;
    }
    if (!piece) return ReadFailure::Refused;
    if (piece->data.empty()) return whole;  // an empty piece ends the transfer
    // The announcement's type is INCR itself, so the real type and format come from the first
    // piece with data.
    if (!begun) {
      whole.type = piece->type;
      whole.format = piece->format;
      begun = true;
    }
    whole.data += piece->data;
  }
}

// Asking for zero units returns no data but puts the property's full size in `after`: 65536 for a
// piece that long, 0 for the empty one. A failed request also gives false, which ends the caller's
// loop.
bool SelectionReader::drop_piece() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Its size only; deleting it asks for the next one.
  if (XGetWindowProperty(connection_.display(), window_, property_, 0, 0, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success)
    return false;
  if (data) XFree(data);
  XDeleteProperty(connection_.display(), window_, property_);
  XFlush(connection_.display());
  return after > 0;
}

support::Result<std::vector<Atom>, ReadFailure> SelectionReader::targets(Atom selection, Deadline deadline,
                                                                         std::chrono::milliseconds quiet_limit) {
  constexpr std::size_t kTargetsCap = 64 * 1024;
  auto listed = convert(selection, connection_.atom("TARGETS"), {deadline, quiet_limit, kTargetsCap});
  if (!listed) return std::move(listed).take_error();
  if (listed->format != 32) return ReadFailure::Refused;
  std::vector<Atom> atoms;
  // host_items packed each atom into 4 bytes, so the list is read in that step; the cap leaves
  // room for 16384 atoms.
  for (std::size_t at = 0; at + 4 <= listed->data.size(); at += 4) {
    std::uint32_t atom = 0;
    std::memcpy(&atom, listed->data.data() + at, 4);
    if (atom != None) atoms.push_back(atom);
  }
  return atoms;
}

std::optional<std::int32_t> SelectionReader::window_pid(Window window) {
  const Atom pid_atom = connection_.atom("_NET_WM_PID");
  const Atom leader_atom = connection_.atom("WM_CLIENT_LEADER");
  const auto pid_of = [&](Window w) -> std::optional<std::int32_t> {
    auto pid = connection_.longs(w, pid_atom);
    if (pid && !pid->empty() && pid->front() > 0) return static_cast<std::int32_t>(pid->front());
    return std::nullopt;
  };
  // Each step tries the window, then its leader, then moves to the parent. The root ends the walk
  // without being asked, as it belongs to no single client.
  for (int step = 0; step < kParentsWalked && window != None && window != connection_.root(); ++step) {
    if (auto pid = pid_of(window)) return pid;
    if (auto leader = connection_.longs(window, leader_atom); leader && !leader->empty() && leader->front() != window)
      if (auto pid = pid_of(static_cast<Window>(leader->front()))) return pid;
    auto tree = connection_.tree(window);
    if (!tree) return std::nullopt;
    window = tree->parent;
  }
  return std::nullopt;
}

}  // namespace tessik::platform::x11
