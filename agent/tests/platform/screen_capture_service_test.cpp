// The screen read from a real X server: known colours at known points, on
// the whole screen and in one window, through the screenshot tool.
#include <gtest/gtest.h>

#include <set>

#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/xlib.h"
#include "support/async.h"
#include "support/crypto.h"
#include "test_support/child_process.h"
#include "test_support/desktop_session.h"
#include "test_support/fake_clipboard.h"
#include "test_support/png_read.h"
#include "test_support/run_async.h"
#include "tools/screen.h"

namespace tessik::platform {
namespace {

// What the desktop's programs do in their own time (start, manage, paint)
// is waited for as long as a loaded machine may take; the checks themselves
// wait for nothing.
constexpr std::chrono::seconds kPatience{60};

// The desktop's background and solid windows drawn by the test process, on a
// connection of its own.
class Painter {
 public:
  explicit Painter(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Painter() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  void background(unsigned long rgb) {
    XSetWindowBackground(d_, DefaultRootWindow(d_), rgb);
    XClearWindow(d_, DefaultRootWindow(d_));
    XSync(d_, False);
  }
  // A window of one colour, as Tessik's own windows are made: by this
  // process. Returns once it is on screen.
  Window window(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    const Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, 0, rgb);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;  // where a window manager puts it
    XSetWMNormalHints(d_, win, &hints);
    map(win);
    return win;
  }
  // A window of one colour put into another program's window at (x, y) in
  // it, as a tray takes in an icon. Returns once it is on screen.
  Window window_inside(Window parent, int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    const Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, w, h, 0, 0, rgb);
    XReparentWindow(d_, win, parent, x, y);
    map(win);
    return win;
  }
  // What a window manager says of a window once it manages it, gone: the
  // moment after it put the window in a frame and before it says so. Waits
  // for the manager to have said it first, so it cannot say it again later.
  bool unlist(Window win) {
    const Atom client_list = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    if (!test::eventually([&] { return listed(client_list).contains(win); }, kPatience)) return false;
    for (const char* name : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"}) {
      const Atom atom = XInternAtom(d_, name, False);
      std::vector<unsigned long> kept;
      for (const unsigned long w : listed(atom))
        if (w != win) kept.push_back(w);
      XChangeProperty(d_, DefaultRootWindow(d_), atom, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    }
    XDeleteProperty(d_, win, XInternAtom(d_, "WM_STATE", False));
    XSync(d_, False);
    return true;
  }

 private:
  std::set<unsigned long> listed(Atom list) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::set<unsigned long> out;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      out.insert(windows, windows + count);
      XFree(data);
    }
    return out;
  }

  void map(Window win) {
    XSelectInput(d_, win, StructureNotifyMask);
    XMapWindow(d_, win);
    XEvent mapped;
    do XWindowEvent(d_, win, StructureNotifyMask, &mapped);
    while (mapped.type != MapNotify);
    XSync(d_, False);
  }

  Display* d_;
};

// Another application: a process of its own whose windows have one colour
// each (colour_windows.py); the test process itself stands for Tessik.
class OtherApp {
 public:
  OtherApp(const std::string& display, const std::vector<std::string>& windows) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(TESSIK_TEST_DATA_DIR) + "/colour_windows.py"};
    argv.insert(argv.end(), windows.begin(), windows.end());
    child_ = test::Child(argv, {{"DISPLAY", display}}, true);
    for (std::string line = child_.read_line(); line.rfind("window ", 0) == 0; line = child_.read_line())
      ids_.push_back(static_cast<Window>(std::stoul(line.substr(7))));
    ready_ = ids_.size() == windows.size();
  }
  bool ready() const { return ready_; }
  Window id(std::size_t i) const { return ids_.at(i); }

 private:
  test::Child child_;
  std::vector<Window> ids_;
  bool ready_ = false;
};

// Starts xcompmgr and waits until it redirects new windows.
bool start_compositor(test::Child& compositor, const std::string& display) {
  if (::access("/usr/bin/xcompmgr", X_OK) != 0) return false;
  compositor = test::Child({"/usr/bin/xcompmgr"}, {{"DISPLAY", display}});
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
  const bool up = test::eventually([&] { return XGetSelectionOwner(d, selection) != None; }, kPatience);
  XCloseDisplay(d);
  return up;
}

// Starts openbox and waits until it manages windows: until it frames a
// probe window. What it is asked while it starts may be lost, so the probe
// asks again each time.
bool start_window_manager(test::Child& manager, const std::string& display) {
  if (::access("/usr/bin/openbox", X_OK) != 0) return false;
  manager = test::Child({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", display}});
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
  const bool framed = test::eventually([&] {
    XMapWindow(d, probe);
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d, probe, &root, &parent, &children, &count);
    if (children) XFree(children);
    return parent != root;
  }, kPatience);
  XDestroyWindow(d, probe);
  XCloseDisplay(d);
  return framed;
}

// Waits until the screen shows this colour at this point: a compositing
// manager paints a window some time after it is mapped.
bool shows(const std::string& display, std::uint32_t x, std::uint32_t y, unsigned long rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const bool shown = test::eventually([&] {
    XImage* image =
        XGetImage(d, DefaultRootWindow(d), static_cast<int>(x), static_cast<int>(y), 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel == rgb;
  }, kPatience);
  XCloseDisplay(d);
  return shown;
}

bool has_red(const Picture& picture) {
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4)
    if (picture.rgba[i] == 255 && picture.rgba[i + 1] == 0 && picture.rgba[i + 2] == 0) return true;
  return false;
}

std::array<int, 3> rgb_at(const Picture& picture, std::uint32_t x, std::uint32_t y) {
  const auto* p = &picture.rgba[4ull * (y * picture.width + x)];
  return {p[0], p[1], p[2]};
}

constexpr unsigned long kGrey = 0x404040, kRed = 0xff0000;

TEST(ScreenCaptureServiceTest, KnownColoursAtKnownPoints) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Painter paint(server.display());
  ASSERT_TRUE(paint.ok());
  paint.background(kGrey);
  OtherApp other(server.display(), {"100,100,200,100,ff0000,floating", "750,550,100,100,0000ff,floating"});
  ASSERT_TRUE(other.ready());  // the second partly off the screen

  auto screen = std::make_shared<X11ScreenCapture>(x11::Options{server.display(), 1.0}, ::getpid(),
                                                   std::vector<std::filesystem::path>{});
  ASSERT_TRUE(screen->can_read_screen());
  const auto monitors = screen->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((std::array{monitors->front().width, monitors->front().height}), (std::array{800u, 600u}));

  support::Runtime async{2};
  support::BlockingPool pool{2};
  tools::Services services{.pool = pool, .clipboard = std::make_shared<test::FakeClipboard>(), .screen = screen};
  const auto shot = test::run_async(async, tools::screen::capture_screenshot({{"target", "screen"}}, services,
                                                                             std::make_shared<support::SystemClock>()));
  ASSERT_TRUE(shot) << shot.error();
  const auto output = nlohmann::json::parse(shot->output);
  const auto png = test::decode_png(*support::base64_decode(output["image_png_base64"].get<std::string>()));
  ASSERT_TRUE(png);
  EXPECT_EQ((std::array{png->width, png->height}), (std::array{800u, 600u}));
  const struct {
    std::uint32_t x, y;
    std::array<int, 3> rgb;
  } points[] = {{10, 10, {0x40, 0x40, 0x40}},   {100, 100, {255, 0, 0}}, {299, 199, {255, 0, 0}},
                {300, 200, {0x40, 0x40, 0x40}}, {799, 599, {0, 0, 255}}, {749, 549, {0x40, 0x40, 0x40}}};
  for (const auto& p : points) EXPECT_EQ(png->at(p.x, p.y), p.rgb) << p.x << "," << p.y;
  EXPECT_EQ(shot->geometry,
            (tools::point::CaptureGeometry{std::nullopt, shot->geometry.captured_at_ms, 0, 0, 800, 600, 800, 600}));
}

// Where a window's inside is on the root.
x11::PixelRect inside_of(const std::string& display, Window window) {
  auto x = x11::Connection::open({display, 1.0});
  const auto described = x ? x11::describe_window(*x, window) : std::nullopt;
  return described && described->frame ? *described->frame : x11::PixelRect{};
}

// Our window lies over the lower right part of another application's
// window, and a small one of ours is inside that window, put there as a
// tray takes in an icon. The other window is what a window capture takes,
// and neither capture shows a pixel of ours: with a compositing manager the
// other window's own contents are read, so what ours hides of it is there;
// without one the X server keeps nothing of what ours hides, and that part
// is black. What lies under the one inside is nowhere: it is black either
// way. With a window manager, ours sits in a frame the manager made, and
// the capture comes at the moment the manager has framed it but not yet
// said so (its client list and WM_STATE).
TEST(ScreenCaptureServiceTest, OurWindowsAreNeverInThePicture) {
  constexpr std::array<int, 3> kGreenRgb{0, 255, 0}, kBlack{0, 0, 0};
  for (const bool managed : {false, true})
    for (const bool composited : {false, true}) {
      SCOPED_TRACE(std::string(composited ? "with a compositing manager" : "without one") +
                   (managed ? ", with a window manager" : ""));
      test::XServer server("800x600x24");
      if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
      test::Child compositor, manager;
      if (composited && !start_compositor(compositor, server.display()))
        GTEST_SKIP() << "xcompmgr could not be started";
      if (managed && !start_window_manager(manager, server.display())) GTEST_SKIP() << "openbox could not be started";
      Painter paint(server.display());
      ASSERT_TRUE(paint.ok());
      paint.background(kGrey);
      OtherApp other(server.display(), {"50,60,300,200,00ff00,managed"});
      ASSERT_TRUE(other.ready());
      const Window ours = paint.window(200, 100, 300, 250, kRed);
      if (managed) {
        ASSERT_TRUE(paint.unlist(ours));
      }
      const Window icon = paint.window_inside(other.id(0), 20, 20, 40, 40, kRed);

      // Points on the root: in the other window alone, under both, under ours alone, in our icon.
      const auto theirs = inside_of(server.display(), other.id(0)), mine = inside_of(server.display(), ours);
      const std::uint32_t x0 = std::max<std::int32_t>(theirs.x, mine.x), y0 = std::max<std::int32_t>(theirs.y, mine.y);
      const std::uint32_t x1 = std::min(theirs.x + theirs.width, mine.x + mine.width);
      const std::uint32_t y1 = std::min(theirs.y + theirs.height, mine.y + mine.height);
      ASSERT_LT(x0 + 10, x1);
      ASSERT_LT(y0 + 10, y1);
      const std::array<std::uint32_t, 2> alone{static_cast<std::uint32_t>(theirs.x) + 5,
                                               static_cast<std::uint32_t>(theirs.y) + 5},
          both{(x0 + x1) / 2, (y0 + y1) / 2},
          mine_alone{static_cast<std::uint32_t>(mine.x) + mine.width - 5,
                     static_cast<std::uint32_t>(mine.y) + mine.height - 5},
          in_icon{static_cast<std::uint32_t>(theirs.x) + 40, static_cast<std::uint32_t>(theirs.y) + 40};

      ASSERT_TRUE(shows(server.display(), alone[0], alone[1], 0x00ff00));
      ASSERT_TRUE(shows(server.display(), both[0], both[1], kRed));
      ASSERT_TRUE(shows(server.display(), in_icon[0], in_icon[1], kRed));

      X11ScreenCapture screen(x11::Options{server.display(), 1.0}, ::getpid(), {});
      const auto window = tools::screen::capture(tools::screen::Target::FrontmostWindow, screen, nullptr, ::getpid());
      ASSERT_TRUE(window) << window.error();
      EXPECT_EQ(window->window_id, static_cast<std::uint32_t>(other.id(0)));
      EXPECT_EQ((std::array{window->x, window->y}), (std::array{theirs.x, theirs.y}));
      EXPECT_EQ((std::array{window->picture.width, window->picture.height}), (std::array{300u, 200u}));
      EXPECT_FALSE(has_red(window->picture));
      EXPECT_EQ(rgb_at(window->picture, alone[0] - theirs.x, alone[1] - theirs.y), kGreenRgb);
      EXPECT_EQ(rgb_at(window->picture, both[0] - theirs.x, both[1] - theirs.y), composited ? kGreenRgb : kBlack);
      EXPECT_EQ(rgb_at(window->picture, in_icon[0] - theirs.x, in_icon[1] - theirs.y), kBlack);
      EXPECT_EQ(rgb_at(window->picture, in_icon[0] - theirs.x + 25, in_icon[1] - theirs.y), kGreenRgb);  // beside it

      const auto whole = tools::screen::capture(tools::screen::Target::Screen, screen, nullptr, ::getpid());
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_FALSE(has_red(whole->picture));
      EXPECT_EQ(rgb_at(whole->picture, alone[0], alone[1]), kGreenRgb);
      EXPECT_EQ(rgb_at(whole->picture, both[0], both[1]), composited ? kGreenRgb : kBlack);
      EXPECT_EQ(rgb_at(whole->picture, mine_alone[0], mine_alone[1]), kBlack);  // ours over the desktop
      EXPECT_EQ(rgb_at(whole->picture, in_icon[0], in_icon[1]), kBlack);
      if (!composited) {
        EXPECT_EQ(rgb_at(whole->picture, 5, 5), (std::array{0x40, 0x40, 0x40}));
      }

      // Our windows are never captured, even when asked for by their ids; a
      // window that is gone cannot be captured.
      EXPECT_FALSE(screen.capture_window(static_cast<std::uint32_t>(ours), tools::screen::kFullSize));
      EXPECT_FALSE(screen.capture_window(static_cast<std::uint32_t>(icon), tools::screen::kFullSize));
      EXPECT_EQ(screen.capture_window(0x7fffff, tools::screen::kFullSize).error(), "the window is gone");
    }
}

}  // namespace
}  // namespace tessik::platform
