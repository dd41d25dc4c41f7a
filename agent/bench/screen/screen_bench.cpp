// Screenshot speed: the screenshot tool's own steps (capture, scaling to
// 1568 pixels, PNG, Base64) on a 1920x1080 screen with ordinary content (a
// gradient desktop, windows with bars, text and buttons), against
// ImageMagick's `import -window root png:-` on the same screen in the same
// run. Prints the median of each and their ratio, then the medians of the
// ways a window of this program on the screen is taken out of the picture:
// blacked out without a compositing manager; with xcompmgr, put together
// again from another program's window under it, and that window's own
// pixels read whatever lies over it.
//
//   screen_bench [rounds]        (needs Xvfb, python3 and xcompmgr; `import` from imagemagick)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../../tests/test_support/desktop_session.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/xlib.h"
#include "platform/png_encoder.h"
#include "support/crypto.h"
#include "tools/screen.h"

namespace {

using namespace tessik;
using Clock = std::chrono::steady_clock;

void paint_desktop(Display* d) {
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  for (int y = 0; y < 1080; y += 4) {  // a soft vertical gradient
    XSetForeground(d, gc, static_cast<unsigned long>(0x203040 + (y / 8)));
    XFillRectangle(d, root, gc, 0, y, 1920, 4);
  }
  const unsigned long colours[] = {0xf5f5f5, 0xffffff, 0xececec, 0xfafafa};
  for (int w = 0; w < 4; ++w) {
    const int x = 60 + w * 420, y = 80 + w * 90, width = 900, height = 640;
    XSetForeground(d, gc, colours[w]);
    XFillRectangle(d, root, gc, x, y, width, height);
    XSetForeground(d, gc, 0x3b3b3b);  // title bar
    XFillRectangle(d, root, gc, x, y, width, 32);
    XSetForeground(d, gc, 0x222222);
    for (int line = 0; line < 36; ++line) {  // lines of text
      const std::string text = "The quick brown fox jumps over the lazy dog " + std::to_string(line * (w + 1));
      XDrawString(d, root, gc, x + 20, y + 60 + line * 16, text.c_str(), static_cast<int>(text.size()));
    }
    XSetForeground(d, gc, 0x3584e4);  // buttons
    for (int b = 0; b < 4; ++b) XFillRectangle(d, root, gc, x + 20 + b * 110, y + height - 50, 96, 30);
  }
  XFreeGC(d, gc);
  XSync(d, False);
}

// A window of this program, as its panels are: made by this process.
Window own_window(Display* d, int x, int y, unsigned w, unsigned h) {
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, 0xff0000);
  XMapWindow(d, win);
  XSync(d, False);
  return win;
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The tool's steps after the arguments and the permission: capture, scale,
// PNG, Base64. The PNG's size, or 0 when a step failed.
std::size_t screenshot(platform::ScreenCapture& screen, tools::screen::Target target) {
  auto captured = tools::screen::capture(target, screen, nullptr, ::getpid(), tools::screen::kLongestEdge);
  if (!captured) {
    std::fprintf(stderr, "screen_bench: %s\n", captured.error().c_str());
    return 0;
  }
  auto capped = tools::screen::cap_long_edge(std::move(captured->picture), tools::screen::kLongestEdge);
  auto png = tools::screen::fit_png(std::move(capped), tools::screen::kLargestPng, platform::encode_png);
  if (!png) {
    std::fprintf(stderr, "screen_bench: %s\n", png.error().c_str());
    return 0;
  }
  const auto base64 = support::base64_encode(png->bytes);
  return base64.empty() ? 0 : png->bytes.size();
}

// The median time of `rounds` screenshots.
double timed(int rounds, platform::ScreenCapture& screen, tools::screen::Target target, std::size_t& bytes) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    bytes = screenshot(screen, target);
    times.push_back(ms_since(start));
  }
  return median_ms(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  test::XServer server("1920x1080x24");
  if (server.display().empty()) {
    std::fprintf(stderr, "screen_bench: Xvfb could not be started\n");
    return 1;
  }
  // The drawing stays: the root keeps what was drawn while a client is
  // connected, so this connection stays open for the run.
  Display* d = XOpenDisplay(server.display().c_str());
  paint_desktop(d);
  platform::X11ScreenCapture screen({server.display(), 1.0}, ::getpid(), {});

  std::vector<double> ours, our_cpu, theirs;
  std::size_t our_bytes = 0, their_bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    our_bytes = screenshot(screen, tools::screen::Target::Screen);
    our_cpu.push_back(cpu_ms() - cpu_start);
    ours.push_back(ms_since(start));
    if (our_bytes == 0) {
      std::fprintf(stderr, "screen_bench: the screenshot failed\n");
      return 1;
    }

    const auto begin = Clock::now();
    const std::string command = "DISPLAY=" + server.display() + " /usr/bin/import -window root png:-";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return 1;
    std::size_t bytes = 0;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) bytes += n;
    if (::pclose(pipe) != 0 || bytes == 0) {
      std::fprintf(stderr, "screen_bench: import failed (is imagemagick installed?)\n");
      return 1;
    }
    theirs.push_back(ms_since(begin));
    their_bytes = bytes;
  }
  const double a = median_ms(ours), b = median_ms(theirs);
  std::printf(
      "screenshot of the screen (1920x1080 -> 1568x882 PNG, Base64): median %.1f ms (%.1f ms of this thread's CPU), "
      "%zu bytes\n",
      a, median_ms(our_cpu), our_bytes);
  std::printf("import -window root png:- (1920x1080): median %.1f ms, %zu bytes\n", b, their_bytes);
  std::printf("ratio (ours / import): %.2f\n", a / b);

  // A window of ours over the screen, the X server keeping nothing under it.
  std::size_t bytes = 0;
  const Window panel = own_window(d, 500, 200, 900, 700);
  double median = timed(rounds, screen, tools::screen::Target::Screen, bytes);
  std::printf("with a 900x700 window of ours, no compositing manager: median %.1f ms, %zu bytes\n", median, bytes);
  XDestroyWindow(d, panel);
  XSync(d, False);

  // The same over another program's window, with a compositing manager.
  test::Child compositor({"/usr/bin/xcompmgr"}, {{"DISPLAY", server.display()}});
  const Atom manager = XInternAtom(d, "_NET_WM_CM_S0", False);
  for (int wait = 0; XGetSelectionOwner(d, manager) == None; ++wait) {
    if (wait == 2000) {
      std::fprintf(stderr, "screen_bench: xcompmgr did not start\n");
      return 1;
    }
    ::usleep(5000);
  }
  test::Child other(
      {"/usr/bin/python3", std::string(TESSIK_TEST_DATA_DIR) + "/colour_windows.py", "300,150,1200,800,3584e4,managed"},
      {{"DISPLAY", server.display()}}, true);
  if (other.read_line().rfind("window ", 0) != 0 || other.read_line() != "ready") {
    std::fprintf(stderr, "screen_bench: python3 could not show another program's window\n");
    return 1;
  }
  own_window(d, 500, 200, 900, 700);
  median = timed(rounds, screen, tools::screen::Target::Screen, bytes);
  std::printf("with xcompmgr, our window over another program's: median %.1f ms, %zu bytes\n", median, bytes);
  median = timed(rounds, screen, tools::screen::Target::FrontmostWindow, bytes);
  std::printf("with xcompmgr, the other program's window under ours (1200x800): median %.1f ms, %zu bytes\n", median,
              bytes);
  XCloseDisplay(d);
  return 0;
}
