/*
 * Lists monitors and windows and takes pictures of them over one kept X connection. Each query or
 * capture locks the mutex and gets the connection from session(), which replaces a broken one. A
 * capture then grabs the server, asks which windows are ours, and describes its source in a
 * Reading. picture_of clips that to the root, reads the pixels, has our windows taken out, lets
 * the grab go and scales the result. The reader's memory is reused by the next capture, so the
 * image must be used up before the lock is released.
 */
#include "platform/linux/x11_screen_capture.h"

#include "platform/desktop_entries.h"
#include "platform/linux/x11_image.h"
#include "platform/linux/x11_own_windows.h"
#include "platform/linux/x11_server_grab.h"
#include "platform/linux/x11_top_levels.h"
#include "platform/linux/x11_window_owners.h"
#include "platform/linux/x11_windows.h"
#include "platform/picture_resize.h"

namespace tessik::platform {

// The reader's shared memory has to be given back while the connection is open, so the
// destructor's body does it before the members go. Members are destroyed in reverse order, so `x`
// also outlives `reader`.
struct X11ScreenCapture::Session {
  explicit Session(x11::Connection connection) : x(std::move(connection)) {}
  ~Session() { reader.release(x); }
  x11::Connection x;
  x11::ImageReader reader;
};

namespace {

using x11::Connection;
using x11::PixelRect;
using x11::ServerGrab;

// What to read: a rectangle of the root (`area`, in root coordinates) from
// a drawable whose (0, 0) lies at `origin` on the root, and whose windows to
// take out of it.
struct Reading {
  x11::Source source;
  PixelRect area;
  // Subtracted from root coordinates to get the source's own. It is 0, 0 for the root, and the
  // frame's corner when a window's own pixels are read.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  // Null means nothing is taken out.
  const x11::WindowOwners* owners = nullptr;
  // The source is this top-level window's own pixels: only ours put into
  // it are there. None: the source is the screen.
  std::optional<Window> inside;
};

// Zero bytes are black but transparent, so each fourth byte is set to 255. The 4ull makes the size
// a 64-bit product.
Picture black_picture(std::uint32_t width, std::uint32_t height) {
  Picture out{width, height, std::vector<std::uint8_t>(4ull * width * height, 0)};
  for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  return out;
}

// `pixels` must cover the whole of `reading.area` at full size, since both calls below find their
// pixels by the distance from the area's corner.
void take_out(Connection& x, const Reading& reading, const MutablePixels& pixels) {
  if (!reading.owners) return;
  if (reading.inside)
    x11::take_out_own_windows_inside(x, *reading.owners, *reading.inside, reading.area, pixels);
  else
    x11::take_out_own_windows(x, *reading.owners, reading.area, pixels);
}

// The picture of `reading.area`, scaled to fit `max_edge`; what lies off
// the root is black. The grab is let go once our windows are out of the
// pixels, before they are scaled.
Result<Picture> picture_of(Connection& x, x11::ImageReader& reader, const Reading& reading, std::uint32_t max_edge,
                           ServerGrab& grab) {
  const PixelRect& area = reading.area;
  if (area.width == 0 || area.height == 0) return fail("the area is empty");
  const auto [width, height] = capped_size(area.width, area.height, max_edge);
  const auto root = x11::root_rect(x);
  if (!root) return fail("cannot read the root window");
  const auto part = x11::intersection(area, *root);
  // Nothing of the area is on the root, so there is nothing to read; the picture still gets the
  // size a scaled capture would have.
  if (!part) return black_picture(width, height);
  // For a window's own pixels with its frame at x = -20 and 100 wide, the part on the root starts
  // at 0, so the read starts at column 0 - (-20) = 20 and is 80 wide.
  XImage* image =
      reader.read(x, reading.source, part->x - reading.origin_x, part->y - reading.origin_y, part->width, part->height);
  if (!image) return fail("the X server did not give the pixels");

  // The whole area on the root in X's usual pixels: changed and scaled
  // where they are.
  const auto pixels = x11::bgrx_pixels(image);
  // Both conditions matter: a clipped image does not start at the area's corner or lacks its far
  // edge, and another pixel format cannot be edited in place.
  if (pixels && part->width == area.width && part->height == area.height) {
    take_out(x, reading, *pixels);
    // Only after take_out, which still asks the server where windows are. The scaling that follows
    // works on memory alone, so other programs need not wait for it.
    grab.release();
    return resize_triangle(pixels->view(), width, height);
  }
  // Otherwise a picture of the whole area first.
  Picture whole = black_picture(area.width, area.height);
  // The clipped part goes back to its place in the area: an area from x = -20 with a part from x =
  // 0 leaves 20 black columns on the left.
  x11::copy_into(image, whole, static_cast<std::uint32_t>(part->x - area.x),
                 static_cast<std::uint32_t>(part->y - area.y));
  take_out(x, reading, pixels_of(whole));
  grab.release();
  if (width == area.width && height == area.height) return whole;
  return resize_triangle(whole, width, height);
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(x11::Options options, std::int32_t own_pid,
                                   std::vector<std::filesystem::path> application_folders)
    : options_(std::move(options)), own_pid_(own_pid), application_folders_(std::move(application_folders)) {}

// Defined here because the unique_ptr needs the complete Session to delete it, and the header only
// declares that type.
X11ScreenCapture::~X11ScreenCapture() = default;

std::vector<std::filesystem::path> X11ScreenCapture::application_folders_default() {
  return platform::application_folders();
}

// The pointer is good only while the mutex is held, since a later call may replace the session.
Result<X11ScreenCapture::Session*> X11ScreenCapture::session() {
  if (session_ && session_->x.broken()) session_.reset();
  if (!session_) session_ = std::make_unique<Session>(TESSIK_TRY(x11::Connection::open(options_)));
  return session_.get();
}

// Tries the real thing on the smallest scale: one pixel from the root's corner.
bool X11ScreenCapture::can_read_screen() {
  std::lock_guard lock(mutex_);
  auto s = session();
  if (!s) return false;
  Connection& x = (*s)->x;
  XImage* image = XGetImage(x.display(), x.root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
  if (!image) {
    (void)x.sync_errors();
    return false;
  }
  XDestroyImage(image);
  return true;
}

Result<std::vector<Monitor>> X11ScreenCapture::monitors() {
  std::lock_guard lock(mutex_);
  Connection& x = TESSIK_TRY(session())->x;
  x.reread_scale();
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(x.display(), &event_base, &error_base)) {
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* list = XRRGetMonitors(x.display(), x.root(), True, &count);
    for (int i = 0; list && i < count; ++i) {
      Monitor m;
      // The server names a monitor by an atom; Xlib allocates the text, which is freed once
      // copied. Without a text the name stays as Monitor starts it.
      if (char* name = XGetAtomName(x.display(), list[i].name)) {
        m.name = name;
        XFree(name);
      }
      m.x = list[i].x;
      m.y = list[i].y;
      m.width = static_cast<std::uint32_t>(list[i].width);
      m.height = static_cast<std::uint32_t>(list[i].height);
      m.scale = x.scale();
      m.primary = list[i].primary != 0;
      out.push_back(std::move(m));
    }
    if (list) XRRFreeMonitors(list);
  }
  // Reached both without the XRandR extension and when it lists nothing, so the result is never
  // empty.
  if (out.empty()) {
    // A server without monitors to list is one screen.
    const int screen = DefaultScreen(x.display());
    out.push_back(Monitor{"screen", 0, 0, static_cast<std::uint32_t>(DisplayWidth(x.display(), screen)),
                          static_cast<std::uint32_t>(DisplayHeight(x.display(), screen)), x.scale(), true});
  }
  return out;
}

Result<Picture> X11ScreenCapture::capture_monitor(const Monitor& monitor, std::uint32_t max_edge) {
  std::lock_guard lock(mutex_);
  Session& s = *TESSIK_TRY(session());
  // The windows asked about and the pixels read are one moment's.
  ServerGrab grab(s.x.display());
  const auto owners = x11::WindowOwners::of_process(s.x, own_pid_);
  // The monitor's rectangle is already in root coordinates, so the origin is 0, 0.
  return picture_of(
      s.x, s.reader,
      {x11::root_source(s.x), {monitor.x, monitor.y, monitor.width, monitor.height}, 0, 0, &owners, std::nullopt},
      max_edge, grab);
}

Result<std::vector<ScreenWindow>> X11ScreenCapture::windows() {
  std::lock_guard lock(mutex_);
  Connection& x = TESSIK_TRY(session())->x;
  auto clients = TESSIK_TRY(x11::stacked_clients(x));
  const auto entries = read_desktop_entries(application_folders_);
  const auto owners = x11::WindowOwners::of_process(x, own_pid_);
  std::vector<ScreenWindow> out;
  // Walks the clients in the reverse of the order stacked_clients gives.
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    if (it->desktop_part) continue;
    ScreenWindow w;
    // X ids fit in 32 bits; capture_window takes this same number.
    w.id = static_cast<std::uint32_t>(it->id);
    // Ours whatever the window says of itself.
    w.pid = owners.made(x, it->id) ? std::optional(own_pid_) : it->pid;
    w.app_name = x11::identify(*it, entries).name;
    w.minimized = it->minimized;
    // A window without a frame is still listed, with its position and size left as ScreenWindow
    // starts them.
    if (it->frame) {
      w.x = x.to_points(it->frame->x);
      w.y = x.to_points(it->frame->y);
      w.width = x.to_points(it->frame->width);
      w.height = x.to_points(it->frame->height);
    }
    out.push_back(std::move(w));
  }
  return out;
}

Result<Picture> X11ScreenCapture::capture_window(std::uint32_t id, std::uint32_t max_edge) {
  std::lock_guard lock(mutex_);
  Session& s = *TESSIK_TRY(session());
  Connection& x = s.x;
  ServerGrab grab(x.display());
  const auto window = x11::describe_window(x, id);
  if (!window || !window->frame) return fail("the window is gone");
  const auto owners = x11::WindowOwners::of_process(x, own_pid_);
  const auto top = x11::top_level_of(x, id);
  // Refused if either the window or the top-level window around it is ours.
  if (owners.made(x, id) || (top && x11::top_level(x, owners, *top).own)) return fail("the window is this program's own");
  const PixelRect& frame = *window->frame;
  // The top-level window is the one asked about, as `id` may sit inside a window manager's frame.
  if (top && x11::kept_off_screen(x, *top)) {
    // The window's own pixels, whatever lies over it.
    XWindowAttributes a;
    if (!XGetWindowAttributes(x.display(), id, &a)) return fail("the window is gone");
    // Area and origin share the frame's corner, so a frame wholly on the root is read from the
    // window's 0, 0.
    return picture_of(x, s.reader, {{id, a.depth, a.visual}, frame, frame.x, frame.y, &owners, *top}, max_edge, grab);
  }
  // Read from the screen, the picture also holds other programs' windows lying over this one; only
  // ours are taken out.
  return picture_of(x, s.reader, {x11::root_source(x), frame, 0, 0, &owners, std::nullopt}, max_edge, grab);
}

}  // namespace tessik::platform
