// Owning the X11 CLIPBOARD selection: a connection and a hidden window of
// its own, and one thread ("x11-clipboard") that answers other programs'
// requests for what we offer and counts the selection's changes of hands
// (XFixes). Callers on other threads hand it jobs and wait for their end.
// A large format goes in pieces (the INCR protocol), each when the
// requestor has taken the one before; a transfer the requestor leaves
// standing for long is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"

namespace tessik::platform::x11 {

class SelectionOwner {
 public:
  // Opens the display and starts the thread: "cannot open the X display {}".
  static Result<std::unique_ptr<SelectionOwner>> start(const Options& options);
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Takes the clipboard and offers these formats (an empty list gives the
  // clipboard up instead, leaving it empty). With `only_over`, nothing
  // happens unless that offer is still held: none comes back then. The new
  // offer's number (0 when the clipboard was given up).
  ClipboardResult<std::optional<ClipboardOffer>> put(std::vector<ClipboardFormat> formats,
                                                     std::optional<ClipboardOffer> only_over);
  bool holds(ClipboardOffer offer);
  // Counts every change the server had reported when this was called.
  std::uint64_t change_count();

 private:
  SelectionOwner(Connection connection, Window window);
  void run();
  // Runs `job` on the thread and waits for it.
  void on_thread(const std::function<void()>& job);
  void handle(XEvent& event);
  void answer(const XSelectionRequestEvent& request);
  // Writes `size` bytes of items of `format` bits to a requestor's property.
  void put_property(Window requestor, Atom property, Atom type, int format, const char* bytes, std::size_t size);

  // One large format on its way to a requestor.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    int format = 8;
    std::shared_ptr<const std::vector<ClipboardFormat>> held;  // what `data` points into
    const std::string* data = nullptr;
    std::size_t sent = 0;  // bytes; the empty last piece goes once all are sent
    std::chrono::steady_clock::time_point moved;
  };
  void start_transfer(const XSelectionRequestEvent& request, Atom property, std::size_t index);
  void send_piece(Transfer& transfer);
  void drop_transfers_if(const std::function<bool(const Transfer&)>& drop);
  // How long to wait for events before stale transfers are dropped; -1: for ever.
  int poll_timeout_ms() const;
  bool owns_now();
  // Handles every event the server sent up to a round trip from now.
  void catch_up();
  // A server time stamp, from a property change on our own window.
  Time server_time();
  void wake();

  Connection connection_;
  Window window_;
  Atom clipboard_;
  Atom targets_;
  Atom timestamp_;
  Atom stamp_property_;
  int fixes_events_ = -1;  // the XFixes event base; -1 without XFixes
  int wake_fd_ = -1;

  std::size_t piece_bytes_ = 0;  // what one piece of a large format carries

  // Only the thread touches these.
  std::shared_ptr<const std::vector<ClipboardFormat>> offered_;
  std::vector<Transfer> transfers_;
  std::vector<Atom> offered_targets_;
  std::vector<Atom> offered_types_;
  ClipboardOffer offer_ = 0;  // 0: nothing held
  ClipboardOffer last_offer_ = 0;
  Time owned_since_ = CurrentTime;
  Window last_owner_ = None;  // for counting changes without XFixes

  std::atomic<std::uint64_t> changes_{0};
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tessik::platform::x11
