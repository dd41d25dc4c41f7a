#include "desktop/looking/looking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "desktop/tools/init.h"
#include "runtime/screen_observer.h"
#include "runtime/screen_upload.h"
#include "runtime/tool_runtime.h"
#include "test_app.h"

namespace tessik::desktop::looking {
namespace {

using namespace std::chrono_literals;
using test::TestApp;

// The indicator on a tool runtime of its own, with a menu-bar icon, on the
// test's clock.
struct LookingApp {
  TestApp t;
  test::FakeTrayIcon* icon = nullptr;
  std::shared_ptr<tessik::runtime::ToolRuntime> runtime;

  LookingApp() {
    runtime = *tools::init(t.app);
    auto made = std::make_unique<test::FakeTrayIcon>();
    icon = made.get();
    t.app.managed.tray_icon = std::move(made);
    init(t.app, runtime);
    t.listen_everywhere({"screen:captured"});
  }

  void screenshot() {
    const int holds = holds_waiting + 1;
    runtime->announce_screen_capture();
    ASSERT_TRUE(t.sleeper.wait_for_sleepers(holds));
    holds_waiting = holds;
  }
  // Moves the clock on by `by`; when a hold ends then, waits until the icon
  // was written for it.
  void advance(std::chrono::milliseconds by, int holds_ending = 0) {
    // What the test thread queued runs first, so that waiting for a post
    // below waits for the ending hold's own post and not an older one.
    t.main_thread.run_pending();
    t.sleeper.advance(by);
    holds_waiting -= holds_ending;
    if (holds_ending) {
      ASSERT_TRUE(t.sleeper.wait_for_sleepers(holds_waiting));
    }
    for (int i = 0; i < holds_ending; ++i) ASSERT_TRUE(t.main_thread.run_when_posted());
  }
  // The icon as it is once everything queued for the main thread ran.
  std::string state() {
    t.main_thread.run_pending();
    return icon->title.empty() ? "off (" + icon->tooltip + ")" : icon->title + " (" + icon->tooltip + ")";
  }

  int holds_waiting = 0;
};

const std::string kOn = "Looking (Tessik is looking at your screen)";
const std::string kOff = "off (Tessik)";

TEST(LookingIndicator, OneScreenshotHoldsForEightSeconds) {
  LookingApp l;
  l.screenshot();
  EXPECT_EQ(l.state(), kOn);
  auto told = l.t.delivered_to("main");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].event, "screen:captured");
  EXPECT_EQ(told[0].payload.dump(), R"({"holdMs":8000})");
  EXPECT_EQ(l.t.delivered_to("assistant").size(), 1u);  // every window hears it

  l.advance(7999ms);
  EXPECT_EQ(l.state(), kOn);
  l.advance(1ms, 1);
  EXPECT_EQ(l.state(), kOff);
}

TEST(LookingIndicator, ALaterScreenshotExtendsTheHoldAndTheOlderHoldLetsGo) {
  LookingApp l;
  l.screenshot();    // 0 s
  l.advance(5s);     // 5 s
  l.screenshot();    // 5 s
  l.advance(3s, 1);  // 8 s: the first hold ends without turning the icon off
  EXPECT_EQ(l.state(), kOn);
  l.advance(4999ms);  // 12.999 s
  EXPECT_EQ(l.state(), kOn);
  l.advance(1ms, 1);  // 13 s
  EXPECT_EQ(l.state(), kOff);
}

TEST(LookingIndicator, AnUploadKeepsItOnFromStartToEnd) {
  LookingApp l;
  l.screenshot();  // 0 s
  l.advance(2s);
  std::optional<tessik::runtime::ScreenUpload> upload(l.runtime->begin_screen_upload());  // 2 s
  l.advance(6s, 1);  // 8 s: the hold is over, the upload is not
  EXPECT_EQ(l.state(), kOn);
  l.advance(12s);
  upload.reset();  // 20 s
  EXPECT_EQ(l.state(), kOff);

  // An end without a start leaves nothing in flight to count down from.
  auto observer = l.runtime->screen_observer();
  observer->screen_upload_finished();
  observer->screen_upload_started();
  EXPECT_EQ(l.state(), kOn);
  observer->screen_upload_finished();
  EXPECT_EQ(l.state(), kOff);
}

TEST(LookingIndicator, ThePagesCanSayTheyAreLooking) {
  LookingApp l;
  ASSERT_TRUE(l.t.invoke("main", "tray_looking", {{"active", true}}));
  EXPECT_EQ(l.state(), kOn);
  ASSERT_TRUE(l.t.invoke("main", "tray_looking", {{"active", false}}));
  EXPECT_EQ(l.state(), kOff);

  // False ends only what the pages started.
  l.screenshot();
  ASSERT_TRUE(l.t.invoke("main", "tray_looking", {{"active", true}}));
  ASSERT_TRUE(l.t.invoke("main", "tray_looking", {{"active", false}}));
  EXPECT_EQ(l.state(), kOn);
  EXPECT_EQ(l.t.invoke("assistant", "tray_looking", {{"active", true}}).error(),
            "Command tray_looking not allowed by ACL");
}

TEST(LookingIndicator, WithoutTheIconCommandsFailAndScreenshotsGoOn) {
  LookingApp l;
  l.t.app.managed.tray_icon.reset();
  EXPECT_EQ(l.t.invoke("main", "tray_looking", {{"active", true}}).error(), "the menu bar icon is not available");

  testing::internal::CaptureStderr();
  l.screenshot();
  l.t.main_thread.run_pending();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "looking indicator: the menu bar icon is not available\n");
  EXPECT_EQ(l.t.delivered_to("main").size(), 1u);
}

}  // namespace
}  // namespace tessik::desktop::looking
