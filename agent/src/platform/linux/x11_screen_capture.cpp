#include "platform/linux/x11_screen_capture.h"

#include "platform/desktop_entries.h"
#include "platform/linux/x11_image.h"
#include "platform/linux/x11_own_windows.h"
#include "platform/linux/x11_top_levels.h"
#include "platform/linux/x11_window_owners.h"
#include "platform/linux/x11_windows.h"

namespace tessik::platform {

namespace {

using x11::Connection;
using x11::PixelRect;

// A black picture of this size.
Picture black_picture(std::uint32_t width, std::uint32_t height) {
  Picture out{width, height, std::vector<std::uint8_t>(4ull * width * height, 0)};
  for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  return out;
}

// A picture of a root rectangle in pixels as the screen shows it; what lies
// off the root is black.
Result<Picture> grab(Connection& x, const PixelRect& area) {
  if (area.width == 0 || area.height == 0) return fail("the area is empty");
  Picture out = black_picture(area.width, area.height);
  const auto root = x11::root_rect(x);
  if (!root) return fail("cannot read the root window");
  const auto part = x11::intersection(area, *root);
  if (!part) return out;
  if (!x11::read_into(x, x11::root_source(x), part->x, part->y, part->width, part->height, out,
                      static_cast<std::uint32_t>(part->x - area.x), static_cast<std::uint32_t>(part->y - area.y)))
    return fail("the X server did not give the pixels");
  return out;
}

// A window's own pixels, read from where the compositing manager keeps them;
// what lies off the root is black.
Result<Picture> grab_own_contents(Connection& x, Window window, const PixelRect& frame) {
  Picture out = black_picture(frame.width, frame.height);
  XWindowAttributes a;
  if (!XGetWindowAttributes(x.display(), window, &a)) return fail("the window is gone");
  const auto root = x11::root_rect(x);
  if (!root) return fail("cannot read the root window");
  // The server gives only what would be on the root if nothing covered it.
  const auto part = x11::intersection(frame, *root);
  if (!part) return out;
  const x11::Source source{window, a.depth, a.visual};
  if (!x11::read_into(x, source, part->x - frame.x, part->y - frame.y, part->width, part->height, out,
                      static_cast<std::uint32_t>(part->x - frame.x), static_cast<std::uint32_t>(part->y - frame.y)))
    return fail("the X server did not give the pixels");
  return out;
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(x11::Options options, std::int32_t own_pid,
                                   std::vector<std::filesystem::path> application_folders)
    : options_(std::move(options)), own_pid_(own_pid), application_folders_(std::move(application_folders)) {}

std::vector<std::filesystem::path> X11ScreenCapture::application_folders_default() {
  return platform::application_folders();
}

bool X11ScreenCapture::can_read_screen() {
  auto x = x11::Connection::open(options_);
  if (!x) return false;
  XImage* image = XGetImage(x->display(), x->root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  XDestroyImage(image);
  return true;
}

Result<std::vector<Monitor>> X11ScreenCapture::monitors() {
  auto x = TESSIK_TRY(x11::Connection::open(options_));
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(x.display(), &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(x.display(), x.root(), True, &count);
    for (int i = 0; list && i < count; ++i) {
      Monitor m;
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
  if (out.empty()) {
    // A server without monitors to list is one screen.
    const int screen = DefaultScreen(x.display());
    out.push_back(Monitor{"screen", 0, 0, static_cast<std::uint32_t>(DisplayWidth(x.display(), screen)),
                          static_cast<std::uint32_t>(DisplayHeight(x.display(), screen)), x.scale(), true});
  }
  return out;
}

Result<Picture> X11ScreenCapture::capture_monitor(const Monitor& monitor) {
  auto x = TESSIK_TRY(x11::Connection::open(options_));
  const x11::PixelRect area{monitor.x, monitor.y, monitor.width, monitor.height};
  auto picture = TESSIK_TRY(grab(x, area));
  x11::take_out_own_windows(x, x11::WindowOwners::of_process(x, own_pid_), area, picture);
  return picture;
}

Result<std::vector<ScreenWindow>> X11ScreenCapture::windows() {
  auto x = TESSIK_TRY(x11::Connection::open(options_));
  auto clients = TESSIK_TRY(x11::stacked_clients(x));
  const auto entries = read_desktop_entries(application_folders_);
  const auto owners = x11::WindowOwners::of_process(x, own_pid_);
  std::vector<ScreenWindow> out;
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    if (it->desktop_part) continue;
    ScreenWindow w;
    w.id = static_cast<std::uint32_t>(it->id);
    // Ours whatever the window says of itself.
    w.pid = owners.made(x, it->id) ? std::optional(own_pid_) : it->pid;
    w.app_name = x11::identify(*it, entries).name;
    w.minimized = it->minimized;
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

Result<Picture> X11ScreenCapture::capture_window(std::uint32_t id) {
  auto x = TESSIK_TRY(x11::Connection::open(options_));
  const auto window = x11::describe_window(x, id);
  if (!window || !window->frame) return fail("the window is gone");
  const auto owners = x11::WindowOwners::of_process(x, own_pid_);
  const auto top = x11::top_level_of(x, id);
  if (owners.made(x, id) || (top && owners.made(x, *top))) return fail("the window is this program's own");
  if (top && x11::kept_off_screen(x, *top)) return grab_own_contents(x, id, *window->frame);
  auto picture = TESSIK_TRY(grab(x, *window->frame));
  x11::take_out_own_windows(x, owners, *window->frame, picture);
  return picture;
}

}  // namespace tessik::platform
