#include "platform/linux/x11_screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/desktop_entries.h"
#include "platform/linux/x11_windows.h"

namespace tessik::platform {

namespace {

using x11::Connection;

int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Copies an image of the root into `out` at (dx, dy).
void copy_pixels(XImage* image, Picture& out, std::uint32_t dx, std::uint32_t dy) {
  const bool common = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (int row = 0; row < image->height; ++row) {
    std::uint8_t* to = &out.rgba[4ull * (out.width * (dy + row) + dx)];
    if (common) {
      const auto* from =
          reinterpret_cast<const std::uint8_t*>(image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line);
      for (int col = 0; col < image->width; ++col, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 255;
      }
      continue;
    }
    const int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask), bs = mask_shift(image->blue_mask);
    const auto scale = [](unsigned long value, unsigned long mask, int shift) {
      const unsigned long top = mask >> shift;
      return static_cast<std::uint8_t>(top ? ((value & mask) >> shift) * 255 / top : 0);
    };
    for (int col = 0; col < image->width; ++col, to += 4) {
      const unsigned long pixel = XGetPixel(image, col, row);
      to[0] = scale(pixel, image->red_mask, rs);
      to[1] = scale(pixel, image->green_mask, gs);
      to[2] = scale(pixel, image->blue_mask, bs);
      to[3] = 255;
    }
  }
}

// Reads a rectangle of the root through shared memory; false when the
// server cannot (a remote display, no extension), so the caller reads it
// the plain way.
bool read_shared(Connection& x, int sx, int sy, unsigned w, unsigned h, Picture& out, std::uint32_t dx,
                 std::uint32_t dy) {
  Display* d = x.display();
  if (!XShmQueryExtension(d)) return false;
  const int screen = DefaultScreen(d);
  XShmSegmentInfo segment{};
  XImage* image =
      XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &segment, w, h);
  if (!image) return false;
  segment.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  // Removed now, so it goes away with the last detach whatever happens.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
    image->data = nullptr;
    XDestroyImage(image);
    return false;
  }
  segment.readOnly = False;
  bool read = false;
  if (XShmAttach(d, &segment) && x.sync_errors() == 0) {
    read = XShmGetImage(d, x.root(), image, sx, sy, AllPlanes) && x.sync_errors() == 0;
    XShmDetach(d, &segment);
    (void)x.sync_errors();
  }
  if (read) copy_pixels(image, out, dx, dy);
  shmdt(segment.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  return read;
}

// A picture of a root rectangle in pixels; what lies off the root is black.
Result<Picture> grab(Connection& x, std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fail("the area is empty");
  Picture out{width, height, std::vector<std::uint8_t>(4ull * width * height, 0)};
  for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  XWindowAttributes root;
  if (!XGetWindowAttributes(x.display(), x.root(), &root)) return fail("cannot read the root window");
  const std::int64_t x0 = std::max<std::int64_t>(left, 0), y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{left} + width, root.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{top} + height, root.height);
  if (x1 <= x0 || y1 <= y0) return out;
  const auto w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);
  const auto dx = static_cast<std::uint32_t>(x0 - left), dy = static_cast<std::uint32_t>(y0 - top);
  if (read_shared(x, static_cast<int>(x0), static_cast<int>(y0), w, h, out, dx, dy)) return out;
  XImage* image =
      XGetImage(x.display(), x.root(), static_cast<int>(x0), static_cast<int>(y0), w, h, AllPlanes, ZPixmap);
  if (!image) {
    (void)x.sync_errors();
    return fail("the X server did not give the pixels");
  }
  copy_pixels(image, out, dx, dy);
  XDestroyImage(image);
  return out;
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(x11::Options options, std::vector<std::filesystem::path> application_folders)
    : options_(std::move(options)), application_folders_(std::move(application_folders)) {}

std::vector<std::filesystem::path> X11ScreenCapture::application_folders_default() {
  return platform::application_folders();
}

bool X11ScreenCapture::can_read_screen() {
  auto x = Connection::open(options_);
  if (!x) return false;
  XImage* image = XGetImage(x->display(), x->root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  XDestroyImage(image);
  return true;
}

Result<std::vector<Monitor>> X11ScreenCapture::monitors() {
  auto x = TESSIK_TRY(Connection::open(options_));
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
  auto x = TESSIK_TRY(Connection::open(options_));
  return grab(x, monitor.x, monitor.y, monitor.width, monitor.height);
}

Result<std::vector<ScreenWindow>> X11ScreenCapture::windows() {
  auto x = TESSIK_TRY(Connection::open(options_));
  auto clients = TESSIK_TRY(x11::stacked_clients(x));
  const auto entries = read_desktop_entries(application_folders_);
  std::vector<ScreenWindow> out;
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    if (it->desktop_part) continue;
    ScreenWindow w;
    w.id = static_cast<std::uint32_t>(it->id);
    w.pid = it->pid;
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
  auto x = TESSIK_TRY(Connection::open(options_));
  const auto window = x11::describe_window(x, id);
  if (!window || !window->frame) return fail("the window is gone");
  return grab(x, window->frame->x, window->frame->y, window->frame->width, window->frame->height);
}

}  // namespace tessik::platform
