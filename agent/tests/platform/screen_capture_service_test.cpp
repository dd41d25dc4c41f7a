// The screen read from a real X server: known colours at known points, on
// the whole screen and in one window, through the screenshot tool.
#include <gtest/gtest.h>

#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/xlib.h"
#include "support/async.h"
#include "support/crypto.h"
#include "test_support/desktop_session.h"
#include "test_support/fake_clipboard.h"
#include "test_support/png_read.h"
#include "test_support/run_async.h"
#include "tools/screen.h"

namespace tessik::platform {
namespace {

// Solid windows drawn by the test, on its own connection.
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
  // A window of one colour; `managed` windows are what applications show,
  // the others float above them (override-redirect).
  Window window(int x, int y, unsigned w, unsigned h, unsigned long rgb, bool managed, long pid = 0) {
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    a.override_redirect = managed ? False : True;
    const Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    if (pid) {
      const Atom atom = XInternAtom(d_, "_NET_WM_PID", False);
      XChangeProperty(d_, win, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
      XClassHint hint{const_cast<char*>("other"), const_cast<char*>("Other")};
      XSetClassHint(d_, win, &hint);
    }
    XMapWindow(d_, win);
    XSync(d_, False);
    return win;
  }

 private:
  Display* d_;
};

constexpr unsigned long kGrey = 0x404040, kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00;

TEST(ScreenCaptureServiceTest, KnownColoursAtKnownPoints) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Painter paint(server.display());
  ASSERT_TRUE(paint.ok());
  paint.background(kGrey);
  paint.window(100, 100, 200, 100, kRed, false);
  paint.window(750, 550, 100, 100, kBlue, false);  // partly off the screen

  auto screen =
      std::make_shared<X11ScreenCapture>(x11::Options{server.display(), 1.0}, std::vector<std::filesystem::path>{});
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

TEST(ScreenCaptureServiceTest, AWindowOfAnotherApplicationNeverOurOwn) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Painter paint(server.display());
  ASSERT_TRUE(paint.ok());
  paint.background(kGrey);
  const Window other = paint.window(50, 60, 300, 200, kGreen, true, 1);
  paint.window(40, 40, 400, 300, kRed, true, ::getpid());  // ours, on top

  X11ScreenCapture screen(x11::Options{server.display(), 1.0}, {});
  const auto captured = tools::screen::capture(tools::screen::Target::FrontmostWindow, screen, nullptr, ::getpid());
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->window_id, static_cast<std::uint32_t>(other));
  EXPECT_EQ((std::array{captured->x, captured->y}), (std::array{50, 60}));
  EXPECT_EQ((std::array{captured->width, captured->height}), (std::array{300u, 200u}));
  // What the screen shows there: our window covers the other one.
  EXPECT_EQ(captured->picture.rgba[0], 255);
  EXPECT_EQ(captured->picture.rgba[1], 0);
  // A window that is gone cannot be captured.
  EXPECT_EQ(screen.capture_window(0x7fffff).error(), "the window is gone");
}

}  // namespace
}  // namespace tessik::platform
