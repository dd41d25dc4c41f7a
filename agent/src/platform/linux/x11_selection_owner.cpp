#include "platform/linux/x11_selection_owner.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>

namespace tessik::platform::x11 {

namespace {

// Without XFixes the owner is compared this often instead.
constexpr int kOwnerPollMs = 10;
// A format larger than this goes in pieces of at most this size.
constexpr std::size_t kPieceBytes = 256 * 1024;
// A transfer whose requestor has not taken a piece for this long is dropped.
constexpr auto kTransferStall = std::chrono::seconds(5);

// The most one property change may carry on this connection, in bytes.
std::size_t largest_property(Display* display) {
  long units = XExtendedMaxRequestSize(display);
  if (units == 0) units = XMaxRequestSize(display);
  // Room for the request's own header.
  return static_cast<std::size_t>(units) * 4 - 64;
}

}  // namespace

Result<std::unique_ptr<SelectionOwner>> SelectionOwner::start(const Options& options) {
  auto connection = Connection::open({options.display, 1.0});
  if (!connection) return std::move(connection).take_error();
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window window = XCreateWindow(connection->display(), connection->root(), -10, -10, 1, 1, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, CWEventMask, &attributes);
  return std::unique_ptr<SelectionOwner>(new SelectionOwner(std::move(*connection), window));
}

SelectionOwner::SelectionOwner(Connection connection, Window window)
    : connection_(std::move(connection)),
      window_(window),
      clipboard_(connection_.atom("CLIPBOARD")),
      targets_(connection_.atom("TARGETS")),
      timestamp_(connection_.atom("TIMESTAMP")),
      stamp_property_(connection_.atom("_TESSIK_STAMP")) {
  Display* display = connection_.display();
  int error_base = 0;
  int event_base = 0;
  if (XFixesQueryExtension(display, &event_base, &error_base)) {
    fixes_events_ = event_base;
    XFixesSelectSelectionInput(display, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  } else {
    last_owner_ = XGetSelectionOwner(display, clipboard_);
  }
  XFlush(display);
  // Whole 32-bit items in every piece.
  piece_bytes_ = std::min(kPieceBytes, largest_property(display)) / 4 * 4;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

SelectionOwner::~SelectionOwner() {
  stopping_ = true;
  wake();
  thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  // Closing the connection gives up whatever we still own.
  XDestroyWindow(connection_.display(), window_);
}

void SelectionOwner::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void SelectionOwner::on_thread(const std::function<void()>& job) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back([&] {
      job();
      done.set_value();
    });
  }
  wake();
  finished.wait();
}

void SelectionOwner::run() {
  pthread_setname_np(pthread_self(), "x11-clipboard");
  Display* display = connection_.display();
  for (;;) {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(jobs_mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
    if (stopping_) return;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
    }
    if (fixes_events_ < 0) {
      const Window owner = XGetSelectionOwner(display, clipboard_);
      if (owner != last_owner_) ++changes_;
      last_owner_ = owner;
    }
    const auto now = std::chrono::steady_clock::now();
    drop_transfers_if([&](const Transfer& t) { return now - t.moved > kTransferStall; });
    // Events a round trip brought in are already read: the socket would
    // not wake us for them.
    if (XQLength(display) > 0) continue;
    pollfd ready[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    ::poll(ready, 2, poll_timeout_ms());
    if (ready[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
  }
}

void SelectionOwner::handle(XEvent& event) {
  if (fixes_events_ >= 0 && event.type == fixes_events_ + XFixesSelectionNotify) {
    ++changes_;
    return;
  }
  switch (event.type) {
    case SelectionRequest:
      answer(event.xselectionrequest);
      break;
    case SelectionClear:
      // Transfers under way finish with what they began with.
      if (event.xselectionclear.selection == clipboard_ && event.xselectionclear.window == window_) {
        offer_ = 0;
        offered_.reset();
        offered_targets_.clear();
        offered_types_.clear();
      }
      break;
    case PropertyNotify:
      // The requestor took the last piece: the next one goes.
      if (event.xproperty.state == PropertyDelete)
        for (auto& t : transfers_)
          if (t.requestor == event.xproperty.window && t.property == event.xproperty.atom) {
            send_piece(t);
            break;
          }
      break;
    case DestroyNotify:
      drop_transfers_if([&](const Transfer& t) { return t.requestor == event.xdestroywindow.window; });
      break;
    default:
      break;
  }
}

void SelectionOwner::answer(const XSelectionRequestEvent& request) {
  Display* display = connection_.display();
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // A request older than our taking of the selection is for the owner before
  // us; clients from before property names were required leave it None.
  const bool ours =
      request.selection == clipboard_ && offer_ != 0 && (request.time == CurrentTime || request.time >= owned_since_);
  const Atom property = request.property == None ? request.target : request.property;
  if (ours && request.target == targets_) {
    std::vector<long> atoms{static_cast<long>(targets_), static_cast<long>(timestamp_)};
    for (const Atom target : offered_targets_) atoms.push_back(static_cast<long>(target));
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    reply.property = property;
  } else if (ours && request.target == timestamp_) {
    const long time = static_cast<long>(owned_since_);
    XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    reply.property = property;
  } else if (ours) {
    for (std::size_t i = 0; i < offered_targets_.size(); ++i) {
      if (offered_targets_[i] != request.target) continue;
      const auto& format = (*offered_)[i];
      if (format.data.size() > piece_bytes_) {
        start_transfer(request, property, i);
      } else {
        put_property(request.requestor, property, offered_types_[i], format.format, format.data.data(),
                     format.data.size());
      }
      reply.property = property;
      break;
    }
  }
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
  // A requestor that went away meanwhile leaves an error on our connection;
  // it concerns nobody.
  (void)connection_.sync_errors();
}

void SelectionOwner::put_property(Window requestor, Atom property, Atom type, int format, const char* bytes,
                                  std::size_t size) {
  Display* display = connection_.display();
  if (format == 32) {
    // Xlib takes 32-bit items as longs.
    std::vector<long> items(size / 4);
    for (std::size_t k = 0; k < items.size(); ++k) {
      std::uint32_t item = 0;
      std::memcpy(&item, bytes + k * 4, 4);
      items[k] = static_cast<long>(item);
    }
    XChangeProperty(display, requestor, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    return;
  }
  const std::size_t item = format == 16 ? 2 : 1;
  XChangeProperty(display, requestor, property, type, format, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(size / item));
}

void SelectionOwner::start_transfer(const XSelectionRequestEvent& request, Atom property, std::size_t index) {
  Display* display = connection_.display();
  // A request again on the same property replaces the transfer before.
  drop_transfers_if([&](const Transfer& t) { return t.requestor == request.requestor && t.property == property; });
  Transfer transfer;
  transfer.requestor = request.requestor;
  transfer.property = property;
  transfer.type = offered_types_[index];
  transfer.format = (*offered_)[index].format;
  transfer.held = offered_;
  transfer.data = &(*offered_)[index].data;
  transfer.moved = std::chrono::steady_clock::now();
  // The requestor's deleting of the property asks for each piece; watching
  // it begins before it can happen.
  XSelectInput(display, request.requestor, PropertyChangeMask | StructureNotifyMask);
  const long size = static_cast<long>(std::min<std::size_t>(transfer.data->size(), 0x7fffffff));
  XChangeProperty(display, request.requestor, property, connection_.atom("INCR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  transfers_.push_back(std::move(transfer));
}

void SelectionOwner::send_piece(Transfer& transfer) {
  const std::size_t size = std::min(piece_bytes_, transfer.data->size() - transfer.sent);
  put_property(transfer.requestor, transfer.property, transfer.type, transfer.format,
               transfer.data->data() + transfer.sent, size);
  transfer.moved = std::chrono::steady_clock::now();
  // The empty piece that ends it has gone: nothing more is asked for.
  if (size == 0) {
    const Window requestor = transfer.requestor;
    const Atom property = transfer.property;
    drop_transfers_if([&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  } else {
    transfer.sent += size;
  }
  XFlush(connection_.display());
  // A requestor gone meanwhile leaves an error; its transfer ends with the
  // window's destruction.
  (void)connection_.sync_errors();
}

void SelectionOwner::drop_transfers_if(const std::function<bool(const Transfer&)>& drop) {
  std::vector<Window> left;
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    if (drop(*it)) {
      left.push_back(it->requestor);
      it = transfers_.erase(it);
    } else {
      ++it;
    }
  }
  // Events of a requestor are of no more interest once nothing goes to it.
  for (const Window requestor : left)
    if (std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; }))
      XSelectInput(connection_.display(), requestor, NoEventMask);
  if (!left.empty()) (void)connection_.sync_errors();
}

int SelectionOwner::poll_timeout_ms() const {
  int timeout = fixes_events_ < 0 ? kOwnerPollMs : -1;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& t : transfers_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.moved + kTransferStall - now).count();
    const int ms = static_cast<int>(std::clamp<long>(left + 1, 0, 60'000));
    timeout = timeout < 0 ? ms : std::min(timeout, ms);
  }
  return timeout;
}

Time SelectionOwner::server_time() {
  Display* display = connection_.display();
  XChangeProperty(display, window_, stamp_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  struct Wanted {
    Window window;
    Atom property;
  } wanted{window_, stamp_property_};
  XIfEvent(
      display, &event,
      [](Display*, XEvent* e, XPointer arg) -> int {
        const auto* w = reinterpret_cast<const Wanted*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == w->window && e->xproperty.atom == w->property;
      },
      reinterpret_cast<XPointer>(&wanted));
  return event.xproperty.time;
}

void SelectionOwner::catch_up() {
  Display* display = connection_.display();
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    handle(event);
  }
}

bool SelectionOwner::owns_now() {
  return offer_ != 0 && XGetSelectionOwner(connection_.display(), clipboard_) == window_;
}

ClipboardResult<std::optional<ClipboardOffer>> SelectionOwner::put(std::vector<ClipboardFormat> formats,
                                                                   std::optional<ClipboardOffer> only_over) {
  ClipboardResult<std::optional<ClipboardOffer>> outcome = std::optional<ClipboardOffer>{};
  on_thread([&] {
    // A loss of the selection that the server reported before now must not
    // be taken, once handled, for the loss of what we are about to offer.
    catch_up();
    if (only_over && !(offer_ == *only_over && owns_now())) return;
    Display* display = connection_.display();
    const Time now = server_time();
    if (formats.empty()) {
      XSetSelectionOwner(display, clipboard_, None, now);
      offer_ = 0;
      offered_.reset();
      offered_targets_.clear();
      offered_types_.clear();
      outcome = std::optional<ClipboardOffer>{0};
      return;
    }
    std::vector<Atom> targets;
    std::vector<Atom> types;
    for (const auto& format : formats) {
      targets.push_back(connection_.atom(format.target.c_str()));
      types.push_back(connection_.atom(format.type.c_str()));
    }
    XSetSelectionOwner(display, clipboard_, window_, now);
    if (XGetSelectionOwner(display, clipboard_) != window_) {
      outcome = ClipboardError{ClipboardFailure::NotTaken, "the X server did not make us the clipboard's owner"};
      return;
    }
    offered_ = std::make_shared<const std::vector<ClipboardFormat>>(std::move(formats));
    offered_targets_ = std::move(targets);
    offered_types_ = std::move(types);
    owned_since_ = now;
    offer_ = ++last_offer_;
    outcome = std::optional<ClipboardOffer>{offer_};
  });
  return outcome;
}

bool SelectionOwner::holds(ClipboardOffer offer) {
  bool held = false;
  on_thread([&] { held = offer != 0 && offer_ == offer && owns_now(); });
  return held;
}

std::uint64_t SelectionOwner::change_count() {
  // Every change the server reported before this call is counted once the
  // events up to a round trip have been handled.
  on_thread([&] { catch_up(); });
  return changes_.load();
}

}  // namespace tessik::platform::x11
