// The assistant panel on a real X server, with its real page: a text that
// changes and changes back leaves nothing of the text between behind on
// the screen, and the panel's rounded corners show what lies beneath, both
// without a compositing manager and with one (xcompmgr). Runs under
// xvfb-run (see the CMake test); skips without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/pages_on_display.h"

namespace tessik::desktop::shell {
namespace {

using desktop::test::pump;
using desktop::test::pump_until;

constexpr int kLeft = 100;
constexpr int kTop = 100;
constexpr int kWidth = 380;
constexpr int kHeight = 600;
constexpr unsigned long kRoot = 0x3c9a5a;

class AssistantPanelService : public test::PagesOnDisplay {
 protected:
  void SetUp() override {
    test::PagesOnDisplay::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* label : {"main", "hud", "pointer", "walkthrough"}) ASSERT_TRUE(windows->hide(label));
    ASSERT_TRUE(windows->move("assistant", {kLeft, kTop}));
    ASSERT_TRUE(windows->show("assistant"));
    // The main page tells a panel that is ready its state once (its brand
    // last): the test's own events come after that.
    ASSERT_TRUE(pump_until([this] { return panel_listens && main_told_panel; }, std::chrono::seconds(60)))
        << "the panel's page never listened, or the main page never told it its state";
  }

  void on_page_call(const commands::Invocation& call) override {
    const std::string event = call.args.value("event", "");
    if (call.window == "assistant" && call.command == "plugin:event|listen" && event == "voice:state")
      panel_listens = true;
    if (call.window == "main" && call.command == "plugin:event|emit_to" && event == "assistant:brand")
      main_told_panel = true;
  }

  std::vector<unsigned long> panel() { return screen.area(kLeft, kTop, kWidth, kHeight); }

  // Pixels of the panel below its avatar (which moves) whose colour is far
  // from what it was: what a left-over text leaves. The outline's rounded
  // corners and edge, where the page's own edge is smoothed into the
  // transparent corners, do not count, nor do pixels a few levels apart
  // where a smoothed edge is drawn again.
  static int marked(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    constexpr int kEdge = 3, kCorner = 26, kLevels = 48, kBelowAvatar = 206;
    int count = 0;
    for (int y = kBelowAvatar; y < kHeight - kEdge; ++y)
      for (int x = kEdge; x < kWidth - kEdge; ++x) {
        const bool corner = (x < kCorner || x >= kWidth - kCorner) && (y < kCorner || y >= kHeight - kCorner);
        if (corner) continue;
        const unsigned long p = a[std::size_t(y) * kWidth + x], q = b[std::size_t(y) * kWidth + x];
        int most = 0;
        for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int(p >> shift & 0xff) - int(q >> shift & 0xff)));
        count += most > kLevels;
      }
    return count;
  }

  // The panel as it stays: two pictures 700 ms apart alike below the
  // avatar (a caret that blinks aside).
  std::vector<unsigned long> at_rest() {
    std::vector<unsigned long> last = panel();
    const bool rests = pump_until(
        [&] {
          pump_until([] { return false; }, std::chrono::milliseconds(700));
          auto now = panel();
          const bool still = marked(now, last) < 30;
          last = std::move(now);
          return still;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(rests) << "the panel never came to rest";
    return last;
  }

  void voice(const char* state) { app->events.emit_to("assistant", "voice:state", {{"state", state}, {"atMs", 1}}); }

  static bool far(unsigned long p, unsigned long q) {
    int most = 0;
    for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int(p >> shift & 0xff) - int(q >> shift & 0xff)));
    return most > 48;
  }

  // The rows of each line of text on a plain surface between the avatar
  // and the controls.
  static std::vector<std::pair<int, int>> text_rows(const std::vector<unsigned long>& pixels, unsigned long surface) {
    std::vector<std::pair<int, int>> lines;
    for (int y = 206; y < 400; ++y) {
      bool ink = false;
      for (int x = 30; x < kWidth - 30 && !ink; ++x) ink = far(pixels[std::size_t(y) * kWidth + x], surface);
      if (!ink) continue;
      if (!lines.empty() && lines.back().second == y - 1)
        lines.back().second = y;
      else
        lines.emplace_back(y, y);
    }
    return lines;
  }

  // "How can I help you today?" and its hint give way to "Thinking…",
  // which has none: where the hint was, the surface is plain again.
  void expect_text_gone_without_trace() {
    const unsigned long beneath = screen.pixel(kLeft - 4, kTop + kHeight / 2);
    ASSERT_TRUE(pump_until([&] { return screen.pixel(kLeft + kWidth / 2, kTop + kHeight - 40) != beneath; }))
        << "the panel was never drawn";
    voice("idle");
    const auto idle = at_rest();
    // An empty part of the panel, between the hint and the controls.
    const unsigned long surface = idle[std::size_t(380) * kWidth + kWidth / 2];
    const auto lines = text_rows(idle, surface);
    ASSERT_GE(lines.size(), 2u) << "no title and hint under the avatar";
    // The hint is the last line of them.
    const auto [first, last] = lines.back();

    voice("thinking");
    ASSERT_TRUE(pump_until([&] { return marked(panel(), idle) > 200; })) << "the panel never showed it thinks";
    pump_until([] { return false; }, std::chrono::seconds(1));
    const auto thinking = panel();
    int left = 0;
    for (int y = first; y <= last; ++y)
      for (int x = 30; x < kWidth - 30; ++x) left += far(thinking[std::size_t(y) * kWidth + x], surface);
    EXPECT_EQ(left, 0) << "pixels of the hint are left in rows " << first << " to " << last;
    voice("idle");
  }

  // The rounded corners show what lies beneath, as the screen just beside
  // the panel does, never black.
  void expect_corners_show_beneath() {
    const unsigned long beneath = screen.pixel(kLeft - 4, kTop + kHeight / 2);
    EXPECT_NE(beneath, 0ul);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {kLeft + 1, kTop + 1}, {kLeft + kWidth - 2, kTop + 1}, {kLeft + 1, kTop + kHeight - 2},
             {kLeft + kWidth - 2, kTop + kHeight - 2}})
      EXPECT_EQ(screen.pixel(x, y), beneath) << std::hex << "at " << std::dec << x << "," << y;
  }

  bool panel_listens = false;
  bool main_told_panel = false;
};

TEST_F(AssistantPanelService, DrawsCleanlyWithAndWithoutACompositor) {
  ASSERT_FALSE(screen.composited()) << "a compositing manager is already running";
  screen.paint_root(kRoot);
  expect_text_gone_without_trace();
  expect_corners_show_beneath();

  start_compositor();
  expect_text_gone_without_trace();
  expect_corners_show_beneath();
}

}  // namespace
}  // namespace tessik::desktop::shell
