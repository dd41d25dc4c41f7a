// Screenshot speed: capturing and PNG-encoding a 1920x1080 screen with
// ordinary content (a gradient desktop, windows with bars, text and
// buttons), against ImageMagick's `import -window root png:-` on the same
// screen in the same run. Prints the median of each and their ratio.
//
//   screen_bench [rounds]        (needs Xvfb; `import` from imagemagick)
#include <sys/wait.h>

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

void paint_desktop(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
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
  XSync(d, False);
  // The drawing stays: the root keeps what was drawn while a client is
  // connected, so this connection is left open for the run.
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  test::XServer server("1920x1080x24");
  if (server.display().empty()) {
    std::fprintf(stderr, "screen_bench: Xvfb could not be started\n");
    return 1;
  }
  paint_desktop(server.display());
  platform::X11ScreenCapture screen({server.display(), 1.0}, ::getpid(), {});
  const auto monitor = screen.monitors()->front();

  std::vector<double> ours, theirs;
  std::size_t our_bytes = 0, their_bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto picture = screen.capture_monitor(monitor);
    auto capped = tools::screen::cap_long_edge(std::move(*picture), tools::screen::kLongestEdge);
    auto png = tools::screen::fit_png(std::move(capped), tools::screen::kLargestPng, platform::encode_png);
    const auto base64 = support::base64_encode(png->bytes);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    our_bytes = png->bytes.size();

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
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    their_bytes = bytes;
  }
  const double a = median_ms(ours), b = median_ms(theirs);
  std::printf("capture+png (1920x1080 -> 1568x882): median %.1f ms, %zu bytes\n", a, our_bytes);
  std::printf("import -window root png:- (1920x1080): median %.1f ms, %zu bytes\n", b, their_bytes);
  std::printf("ratio (ours / import): %.2f\n", a / b);
  return 0;
}
