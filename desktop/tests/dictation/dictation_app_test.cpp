/*
 * Checks dictation as the application sees it: what `init` sets up at start, what the named
 * commands accept and answer, and where the heads-up window is placed. Commands go through
 * `commands::dispatch` as if sent by the window "main", and `call` works through the main thread's
 * posted tasks until a reply arrives. The command test puts the harness's dictation into the app,
 * so it can drive the microphone and clock and read back what was pasted. The position test is
 * arithmetic alone and needs no app.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/dictation/dictation_commands.h"
#include "desktop/dictation/hud_window.h"
#include "desktop/dictation/init.h"
#include "dictation_harness.h"
#include "test_app.h"

namespace tessik::desktop::dictation {
namespace dictation_app_test {

struct DictationInApp : ::testing::Test {
  desktop::test::TestApp t;

  commands::Outcome call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    std::optional<commands::Outcome> outcome;
    commands::dispatch(t.app, command_rows(),
                       commands::Invocation{.command = name, .window = "main", .args = std::move(args)},
                       [&outcome](commands::Outcome o) { outcome = std::move(o); });
    // The reply may need work posted to the main thread, so that work runs here until the callback
    // fills `outcome`. When nothing is left to run no reply can come, and the test gets a failure
    // instead of looping forever.
    while (!outcome)
      if (!t.main_thread.run_when_posted()) return fail("no reply to {}", name);
    return std::move(*outcome);
  }
  std::filesystem::path file() const { return t.dir.path() / "config" / "dictation.json"; }
};

TEST_F(DictationInApp, StartUpUsesTheFileOrTheDefaultsAndSaysWhy) {
  ASSERT_TRUE(init(t.app).ok());
  EXPECT_EQ(t.shortcuts.registered,
            (std::vector<platform::Shortcut>{{platform::kControl | platform::kAlt, "Space"},
                                             {platform::kShift | platform::kControl | platform::kAlt, "Space"}}));
  auto view = call("dictation_settings_get");
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(view->dump(),
            R"({"settings":)" + tessik::dictation::to_json(DictationSettings{}).dump() + R"(,"hotkeyError":null})");
  // Starting on defaults leaves the disk alone: a settings file does not appear just because the
  // app ran.
  EXPECT_FALSE(std::filesystem::exists(file()));
  // True means the shortcut belongs to dictation, even for a release with nothing recording; an
  // unregistered one gives false.
  EXPECT_TRUE(on_shortcut(t.app, {platform::kControl | platform::kAlt, "Space"}, platform::KeyState::Released));
  EXPECT_FALSE(on_shortcut(t.app, {platform::kControl, "KeyQ"}, platform::KeyState::Pressed));

  desktop::test::TestApp broken;
  std::filesystem::create_directories(broken.dir.path() / "config");
  std::ofstream(broken.dir.path() / "config" / "dictation.json") << R"({"enabled": "yes"})";
  // Only the second shortcut is taken, and the file is invalid too, so two errors compete for the
  // one `hotkey_error` field.
  broken.shortcuts.taken.insert({platform::kShift | platform::kControl | platform::kAlt, "Space"});
  ASSERT_TRUE(init(broken.app).ok());
  // The registration error replaces the file's.
  EXPECT_EQ(broken.app.managed.dictation->settings_view().hotkey_error,
            "could not register shift+control+alt+Space: another program already uses this key combination");
  broken.shortcuts.taken.clear();
  desktop::test::TestApp invalid;
  std::filesystem::create_directories(invalid.dir.path() / "config");
  std::ofstream(invalid.dir.path() / "config" / "dictation.json") << R"({"enabled": "yes"})";
  ASSERT_TRUE(init(invalid.app).ok());
  // `rfind(prefix, 0)` can match only at position 0, so this is a starts-with test. A missing
  // error becomes "" and gives `npos`, which fails the comparison.
  EXPECT_EQ(invalid.app.managed.dictation->settings_view().hotkey_error.value_or("").rfind(
                "dictation settings file is invalid: ", 0),
            0u);
  EXPECT_EQ(invalid.app.managed.dictation->settings(), DictationSettings{});
}

TEST_F(DictationInApp, CommandsFromBeginToInsert) {
  // `init` was not called in this test, so the app has no dictation yet and the command must
  // answer with an error.
  EXPECT_EQ(call("dictation_cancel").error(),
            "state not managed for field `dictation` on command `dictation_cancel`. You must call `.manage()` before "
            "using this command");
  test::Harness h;
  t.app.managed.dictation = h.dictation;

  // A mode may come as an object with a null value as well as a plain string; `{"command": 1}`
  // further down is refused because its value is not null.
  ASSERT_TRUE(call("dictation_begin", {{"mode", {{"dictate", nullptr}}}}).ok());
  const std::string id = h.last_id();
  h.mic->deliver(16000, 0.2f);
  h.monotonic->advance(1000);
  ASSERT_TRUE(call("dictation_end").ok());
  EXPECT_EQ(h.states(), (std::vector<std::string>{"listening", "transcribing", "cleaning"}));

  EXPECT_EQ(call("dictation_insert", {{"id", id}, {"mode", "dictate"}, {"text", "hi"}, {"done", true}})->dump(),
            "null");
  EXPECT_EQ(h.apps->log.back(), "paste hi");
  EXPECT_EQ(call("dictation_insert", {{"id", id}, {"mode", "dictate"}, {"text", "hi"}}).error(), kExpiredOrInserted);
  EXPECT_EQ(call("dictation_cloud_transcript", {{"id", id}, {"text", "x"}, {"sttMs", 1}}).error(), kExpiredOrInserted);
  EXPECT_EQ(call("dictation_transcribe_local", {{"id", id}})->dump(), "null");

  EXPECT_EQ(call("dictation_fail", {{"id", id}, {"message", "m"}}).error().rfind("invalid args `mode`", 0), 0u);
  EXPECT_EQ(call("dictation_begin", {{"mode", {{"command", 1}}}}).error().rfind("invalid args `mode`", 0), 0u);
  EXPECT_EQ(call("dictation_settings_set", {{"settings", {{"later", 1}}}}).error().rfind("invalid args `settings`", 0),
            0u);
  // A partial object is enough: `historyDays` is not sent and comes back as 30. The call above
  // fails over the key `later`, not over the keys it leaves out.
  auto set = call("dictation_settings_set", {{"settings", {{"enabled", false}}}});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ((*set)["settings"]["enabled"], false);
  EXPECT_EQ((*set)["settings"]["historyDays"], 30);

  h.mic->start_error = tessik::voice::MicError::no_device();
  EXPECT_EQ(call("dictation_begin", {{"mode", "command"}}).error(), "No microphone is available.");
}

TEST(DictationHud, SitsCentredAboveTheBottomOfItsMonitor) {
  struct Case {
    platform::Monitor monitor;
    platform::Point expected;
  };
  // Sizes are in physical pixels and the result is divided by the scale. For 3840x2160 at scale 2
  // the 600x72 window covers 1200x144, so x = (3840 - 1200) / 2 / 2 = 660 and y = (2160 - 144 -
  // 96) / 2 = 960, a gap of 48 below it. The 1921 case halves an odd 1021 to 510 before dividing
  // by 1.5, giving 340.
  const Case cases[] = {
      {{0, 0, 1920, 1080, 1}, {660, 960}},
      {{0, 0, 3840, 2160, 2}, {660, 960}},
      {{1920, 0, 1280, 1024, 1}, {1920 + 340, 904}},
      {{0, 0, 1921, 1080, 1.5}, {(1921 - 900) / 2 / 1.5, (1080 - 108 - 72) / 1.5}},
  };
  for (const auto& c : cases) EXPECT_EQ(hud_position(c.monitor, {600, 72}), c.expected) << c.monitor.width;
}

}  // namespace dictation_app_test
}  // namespace tessik::desktop::dictation
