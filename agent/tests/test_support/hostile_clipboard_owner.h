// A clipboard owner that misbehaves in one chosen way, on an X connection
// and a thread of its own, for the tests of what reading and pasting do to
// a clipboard they cannot copy in full. Its formats are offered as given;
// one larger than a piece goes in pieces (the INCR protocol), as toolkits
// send large formats.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_connection.h"

namespace tessik::test {

class HostileClipboardOwner {
 public:
  enum class Kind {
    Honest,           // answers at once
    Slow,             // answers every request after `delay`
    Silent,           // never answers
    EndlessPieces,    // begins a large format in pieces and never ends it
    GoneMidTransfer,  // sends the first piece of a large format, then leaves
  };
  static constexpr std::size_t kPiece = 64 * 1024;

  HostileClipboardOwner(const std::string& display, Kind kind, std::map<std::string, std::string> targets,
                        std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : kind_(kind), targets_(std::move(targets)), delay_(delay) {
    auto x = platform::x11::Connection::open({display, 1.0});
    if (!x) return;
    x_ = std::make_unique<platform::x11::Connection>(std::move(*x));
    Display* d = x_->display();
    XSetWindowAttributes a{};
    a.event_mask = PropertyChangeMask;
    window_ =
        XCreateWindow(d, x_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &a);
    clipboard_ = x_->atom("CLIPBOARD");
    // A server time for taking the selection: a property change on our window.
    XChangeProperty(d, window_, x_->atom("_TESSIK_TEST_STAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent stamp;
    XWindowEvent(d, window_, PropertyChangeMask, &stamp);
    XSetSelectionOwner(d, clipboard_, window_, stamp.xproperty.time);
    owns_ = XGetSelectionOwner(d, clipboard_) == window_;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~HostileClipboardOwner() {
    stop_ = true;
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }
  HostileClipboardOwner(const HostileClipboardOwner&) = delete;
  HostileClipboardOwner& operator=(const HostileClipboardOwner&) = delete;

  bool owns() const { return owns_; }
  Window window() const { return window_; }

 private:
  struct Answer {
    std::chrono::steady_clock::time_point due;
    XSelectionRequestEvent request;
  };
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    const std::string* data;
    std::size_t sent;
    bool ended = false;
  };

  void run() {
    Display* d = x_->display();
    for (;;) {
      if (stop_) return;
      while (x_ && XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
          if (kind_ == Kind::Silent) continue;
          answers_.push_back(
              {std::chrono::steady_clock::now() + (kind_ == Kind::Slow ? delay_ : delay_.zero()), e.xselectionrequest});
        } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
          for (auto& t : transfers_)
            if (!t.ended && t.requestor == e.xproperty.window && t.property == e.xproperty.atom) {
              if (!next_piece(t)) return;  // gone
              break;
            }
        }
      }
      const auto now = std::chrono::steady_clock::now();
      int timeout = -1;
      for (auto it = answers_.begin(); it != answers_.end();) {
        if (it->due <= now) {
          answer(it->request);
          it = answers_.erase(it);
        } else {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
          timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
          ++it;
        }
      }
      XFlush(d);
      (void)x_->sync_errors();        // requestors that went away
      if (XQLength(d) > 0) continue;  // already read; the socket would not wake us
      pollfd ready[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(ready, 2, timeout);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    Display* d = x_->display();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == x_->atom("TARGETS")) {
      std::vector<long> atoms{static_cast<long>(x_->atom("TARGETS"))};
      for (const auto& [name, bytes] : targets_) atoms.push_back(static_cast<long>(x_->atom(name.c_str())));
      XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      reply.property = property;
    } else {
      for (const auto& [name, bytes] : targets_) {
        if (x_->atom(name.c_str()) != request.target) continue;
        if (bytes.size() > kPiece) {
          XSelectInput(d, request.requestor, PropertyChangeMask);
          const long size = static_cast<long>(bytes.size());
          XChangeProperty(d, request.requestor, property, x_->atom("INCR"), 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers_.push_back({request.requestor, property, request.target, &bytes, 0, false});
        } else {
          XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        }
        reply.property = property;
      }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  // False once this owner has left.
  bool next_piece(Transfer& t) {
    Display* d = x_->display();
    if (kind_ == Kind::GoneMidTransfer && t.sent > 0) {
      x_.reset();  // closing the connection gives the clipboard up
      return false;
    }
    std::size_t size = std::min(kPiece, t.data->size() - t.sent);
    if (kind_ == Kind::EndlessPieces) size = kPiece;  // the same piece again, for ever
    const char* from = t.data->data() + (kind_ == Kind::EndlessPieces ? 0 : t.sent);
    XChangeProperty(d, t.requestor, t.property, t.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(from), static_cast<int>(size));
    t.sent += size;
    t.ended = size == 0;  // the empty piece ends it
    return true;
  }

  Kind kind_;
  std::map<std::string, std::string> targets_;
  std::chrono::milliseconds delay_;
  std::unique_ptr<platform::x11::Connection> x_;
  Window window_ = None;
  Atom clipboard_ = None;
  bool owns_ = false;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<Answer> answers_;
  std::vector<Transfer> transfers_;
  std::thread thread_;
};

}  // namespace tessik::test
