/*
 * Checks how a screenshot is made, first step by step and then as a whole. Arguments become a
 * target, the target selects a display or a window, and the picture is scaled down to a longest
 * edge and then further until its PNG fits a byte limit. The early tests call these steps
 * directly, with a fake screen and workspace supplying displays, windows and errors.
 * TakeScreenshotTest runs the complete coroutine and checks that the JSON answer and the geometry
 * kept for later pointing describe the same picture.
 */
#include "tools/screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/async.h"
#include "support/crypto.h"
#include "test_support/fake_clipboard.h"
#include "test_support/fake_screen.h"
#include "test_support/run_async.h"
#include "tools/arguments.h"

namespace tessik::tools::screen {
namespace {

using nlohmann::json;

// Builds a window that is usable unless the caller makes it small or minimized. The fixed origin
// 10, 20 reappears in the geometry that OutputAndGeometryAgree expects.
platform::ScreenWindow window(std::uint32_t id, std::int32_t pid, std::string app, std::uint32_t w = 800,
                              std::uint32_t h = 600, bool minimized = false) {
  return platform::ScreenWindow{id, pid, std::move(app), minimized, 10, 20, w, h};
}

// A missing target means the front window, whether the arguments are an empty object or an empty
// array, but an explicit null is an error and not the default. A variant may also be written as an
// object with a null value, as in {"screen": null}.
TEST(ScreenCaptureTest, Arguments) {
  const struct {
    json args;
    // Without a value the case must be refused with the error below.
    std::optional<Target> target;
    std::string error = {};
  } cases[] = {
      {json::object(), Target::FrontmostWindow},
      {json::array(), Target::FrontmostWindow},
      {{{"target", "screen"}}, Target::Screen},
      {json::array({"frontmost_window"}), Target::FrontmostWindow},
      {{{"target", {{"screen", nullptr}}}}, Target::Screen},
      {{{"target", "window"}},
       std::nullopt,
       "invalid arguments: unknown variant `window`, expected `screen` or `frontmost_window`"},
      {{{"target", "screen"}, {"x", 1}}, std::nullopt, "invalid arguments: unknown field `x`, expected `target`"},
      {{{"target", nullptr}}, std::nullopt, "invalid arguments: invalid type: null, expected enum Target"},
      {{{"target", 3}}, std::nullopt, "invalid arguments: invalid type: integer `3`, expected enum Target"},
      {json::array({"screen", "screen"}), std::nullopt,
       "invalid arguments: invalid length 2, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse<ScreenshotArgs>(c.args);
    if (c.target) {
      ASSERT_TRUE(parsed) << c.args.dump() << ": " << parsed.error();
      EXPECT_EQ(parsed->target, *c.target) << c.args.dump();
    } else {
      ASSERT_FALSE(parsed) << c.args.dump();
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(ScreenCaptureTest, TheScreenIsThePrimaryDisplayElseTheFirst) {
  test::FakeScreen screen;
  // The primary display stands second, so taking simply the first would fail here. Its scale is 2,
  // so 3024x1964 pixels are reported as 1512x982 points while the picture keeps its 3024 pixels. A
  // whole-screen capture needs no workspace, hence the null.
  screen.monitor_list = {{"left", -1440, 0, 1440, 900, 1, false}, {"main", 0, 0, 3024, 1964, 2, true}};
  auto captured = capture(Target::Screen, screen, nullptr, 1);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(screen.captured, "monitor:main");
  EXPECT_EQ(captured->window_id, std::nullopt);
  EXPECT_EQ((std::array{captured->x, captured->y}), (std::array{0, 0}));
  EXPECT_EQ((std::array{captured->width, captured->height}), (std::array{1512u, 982u})) << "points, not pixels";
  EXPECT_EQ(captured->picture.width, 3024u);

  // Neither display is known to be primary: one does not say and the other says no. The first in
  // the list is then taken.
  screen.monitor_list = {{"a", 0, 0, 800, 600, 1, std::nullopt}, {"b", 800, 0, 800, 600, 1, false}};
  ASSERT_TRUE(capture(Target::Screen, screen, nullptr, 1));
  EXPECT_EQ(screen.captured, "monitor:a");

  screen.monitor_list.clear();
  EXPECT_EQ(capture(Target::Screen, screen, nullptr, 1).error(), "no display was found");
  // The list is still empty here, yet the answer is the listing error, so a failed listing is told
  // apart from a computer without displays.
  screen.monitors_error = "no RandR";
  EXPECT_EQ(capture(Target::Screen, screen, nullptr, 1).error(), "cannot list displays: no RandR");
  // The listing has to work again, or the call would stop there and never reach the capture error.
  screen.monitors_error.reset();
  screen.monitor_list = {{"a", 0, 0, 800, 600, 1, true}};
  screen.capture_error = "BadMatch";
  EXPECT_EQ(capture(Target::Screen, screen, nullptr, 1).error(), "cannot capture the screen: BadMatch");
}

// The order of the list decides among usable windows: first those of the front application, then
// those of others. A window is passed over if it is the agent's own, belongs to a named system
// application, is minimized, has a side of 63 or less, or lacks its process, name, minimized state
// or width.
TEST(ScreenCaptureTest, WindowChoice) {
  // self goes to capture as the agent's own process id, which is how its windows are recognized.
  constexpr std::int32_t self = 100, front = 200, other = 300;
  const struct {
    std::string name;
    std::vector<platform::ScreenWindow> windows;
    std::optional<std::int32_t> front_pid;
    std::optional<std::uint32_t> chosen;  // none: no window
  } cases[] = {
      {"the front application's first usable window",
       {window(1, other, "Other"), window(2, front, "Front"), window(3, front, "Front")},
       front,
       2},
      {"own windows never, even in front", {window(1, self, "Tessik"), window(2, other, "Other")}, self, 2},
      {"minimized and small windows of the front application give way to another's",
       {window(1, other, "Other"), window(2, front, "Front", 800, 600, true), window(3, front, "Front", 63, 600),
        window(4, front, "Front", 600, 63)},
       front,
       1},
      {"the first usable window of another application when the front has none",
       {window(1, other, "Other", 20, 20), window(2, other + 1, "Next"), window(3, other + 2, "Last")},
       front,
       2},
      {"any owner without a front application",
       {window(1, self, "Tessik"), window(2, other, "Other"), window(3, front, "Front")},
       std::nullopt,
       2},
      {"system applications are never chosen; case matters",
       {window(1, other, "Dock"), window(2, other, "Spotlight"), window(3, other, "Notification Center"),
        window(4, other, "Control Center"), window(5, other, "SystemUIServer"), window(6, other, "Window Server"),
        window(7, other, "dock")},
       std::nullopt,
       7},
      {"unreadable windows are skipped",
       {platform::ScreenWindow{1, std::nullopt, "X", false, 0, 0, 800, 600},
        platform::ScreenWindow{2, other, std::nullopt, false, 0, 0, 800, 600},
        platform::ScreenWindow{3, other, "X", std::nullopt, 0, 0, 800, 600},
        platform::ScreenWindow{4, other, "X", false, 0, 0, std::nullopt, 600}, window(5, other, "Y")},
       std::nullopt,
       5},
      {"nothing usable", {window(1, self, "Tessik"), window(2, other, "Other", 64, 10)}, front, std::nullopt},
  };
  for (const auto& c : cases) {
    // New fakes for each case keep windows and the front application from leaking into the next
    // one.
    test::FakeScreen screen;
    screen.window_list = c.windows;
    test::FakeWorkspace workspace;
    workspace.front = c.front_pid;
    const auto captured = capture(Target::FrontmostWindow, screen, &workspace, self);
    if (!c.chosen) {
      ASSERT_FALSE(captured) << c.name;
      EXPECT_EQ(captured.error(), "no window to capture; try the whole screen");
      continue;
    }
    ASSERT_TRUE(captured) << c.name << ": " << captured.error();
    EXPECT_EQ(captured->window_id, c.chosen) << c.name;
  }
}

// The longer side is brought down to 1568 and the other follows in proportion: 1080 * 1568 / 1920
// = 882. Smaller pictures are never enlarged, and a side that would round to zero stays 1, as with
// 10000x1.
TEST(ScreenCaptureTest, CapLongEdge) {
  const struct {
    std::uint32_t w, h, ew, eh;
  } cases[] = {{3024, 1964, 1568, 1018}, {1, 10000, 1, 1568},     {1568, 1000, 1568, 1000},
               {10000, 1, 1568, 1},      {1920, 1080, 1568, 882}, {100, 100, 100, 100}};
  for (const auto& c : cases) {
    const auto capped = cap_long_edge(test::flat_picture(c.w, c.h), kLongestEdge);
    EXPECT_EQ(capped.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(capped.height, c.eh) << c.w << "x" << c.h;
    EXPECT_EQ(capped.rgba.size(), 4ull * c.ew * c.eh);
    // A flat picture stays flat through the filter.
    EXPECT_EQ(capped.rgba[0], 10);
    // With four bytes to a pixel, the second from the end is the blue of the last pixel, so both
    // ends of the picture are checked.
    EXPECT_EQ(capped.rgba[capped.rgba.size() - 2], 30);
  }
}

TEST(ScreenCaptureTest, FitPngShrinksByQuartersWithinItsLimits) {
  // An encoder whose output has one byte per pixel.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  // Makes the encoded size predictable, width times height, and records each attempt so that the
  // tests can see the steps and not only the result.
  PngEncoder by_area = [&](const platform::Picture& p) -> Result<std::string> {
    sizes.emplace_back(p.width, p.height);
    return std::string(static_cast<std::size_t>(p.width) * p.height, 'p');
  };
  auto fitted = fit_png(test::flat_picture(1568, 1018), 1568 * 1018, by_area);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(sizes.size(), 1u) << "exactly the limit is accepted";

  sizes.clear();
  // Each step takes three quarters of the previous size and rounds down, so 1018 becomes 763, 572
  // and 429. The areas are 1,596,224, then 897,288, then 504,504, and at last 283,569, the first
  // one within 400'000.
  fitted = fit_png(test::flat_picture(1568, 1018), 400'000, by_area);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(sizes,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1568, 1018}, {1176, 763}, {882, 572}, {661, 429}}));
  EXPECT_EQ((std::array{fitted->width, fitted->height}), (std::array{661u, 429u}));

  sizes.clear();
  // A limit of 10 cannot be met, since even 84x150 gives 12,600 bytes; shrinking must end by
  // itself instead of going on to nothing. The message is a fixed text and does not follow the
  // limit passed in.
  const auto refused = fit_png(test::flat_picture(113, 200), 10, by_area);
  EXPECT_EQ(refused.error(), "the screenshot cannot be shrunk below the 2 MB limit");
  EXPECT_EQ(sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{113, 200}, {84, 150}}))
      << "85 pixels wide is shrunk once more, 84 no longer";

  PngEncoder broken = [](const platform::Picture&) -> Result<std::string> { return fail("out of memory"); };
  EXPECT_EQ(fit_png(test::flat_picture(10, 10), 100, broken).error(), "cannot encode the screenshot: out of memory");
}

// Runs capture_screenshot from arguments to result. Members are initialized in the order of
// declaration, and services is built from pool, screen and workspace, so those must stay above it.
// The tests keep their own pointers to the fakes and change them before calling shoot.
class TakeScreenshotTest : public ::testing::Test {
 protected:
  // Waits for the coroutine to finish, so the arguments passed by reference outlive it.
  Result<Screenshot> shoot(const json& args) {
    return test::run_async(async, capture_screenshot(args, services, clock));
  }
  support::Runtime async{2};
  support::BlockingPool pool{2};
  std::shared_ptr<test::FakeScreen> screen = std::make_shared<test::FakeScreen>();
  std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
  Services services{
      .pool = pool, .clipboard = std::make_shared<test::FakeClipboard>(), .screen = screen, .workspace = workspace};
  // A clock that stands still gives the capture a time that can be compared exactly.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(1'700'000'000'000);
};

TEST_F(TakeScreenshotTest, OutputAndGeometryAgree) {
  // 3000x1500 is scaled to 1568 wide, and 1500 * 1568 / 3000 = 784 high.
  screen->window_list = {window(42, 4242, "Editor", 3000, 1500)};
  workspace->front = 4242;
  const auto shot = shoot(json::object());
  ASSERT_TRUE(shot) << shot.error();
  const auto output = json::parse(shot->output);
  // Compared as raw text, because parsing would hide the order of the keys.
  EXPECT_EQ(shot->output.substr(0, 34), R"({"height":784,"image_png_base64":")");
  EXPECT_EQ(output["width"], 1568);
  const auto png = support::base64_decode(output["image_png_base64"].get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The geometry keeps the window's own place and size next to the size of the sent picture.
  // Pointing needs both: pixel 784 lies at 10 + 784 * 3000 / 1568 = 1510 on the desktop.
  EXPECT_EQ(shot->geometry, (point::CaptureGeometry{42, 1'700'000'000'000, 10, 20, 3000, 1500, 1568, 784}));
}

TEST_F(TakeScreenshotTest, WithoutPermissionNothingIsRead) {
  screen->readable = false;
  EXPECT_EQ(shoot({{"target", "screen"}}).error(),
            "Screen Recording permission is required. Enable Tessik (or the app that launched the agent, for example "
            "Terminal) under System Settings > Privacy & Security > Screen Recording, then retry.");
  // No reads at all shows that permission is checked before displays or windows are even listed.
  EXPECT_EQ(screen->reads, 0);
  // Permission is still missing, yet the bad argument is reported, so arguments are checked first.
  EXPECT_EQ(shoot({{"target", "all"}}).error(),
            "invalid arguments: unknown variant `all`, expected `screen` or `frontmost_window`");
}

}  // namespace
}  // namespace tessik::tools::screen
