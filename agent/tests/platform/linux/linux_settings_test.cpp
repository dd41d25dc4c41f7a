// The Linux settings over stand-ins for the sound server, the desktop's
// preferences and the displays: a found answer is the setting's, a missing
// facility hands the step to the fallback, and a facility's error or
// exception is the step's answer.
#include "platform/linux/linux_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/async.h"
#include "test_support/fake_settings_parts.h"
#include "test_support/run_async.h"

namespace tessik::platform {
namespace {

// A change that may always go ahead.
const support::MayGoOn kGo = [] { return Status{}; };

// The fallback: every step answers that it was asked.
class AskedFallback final : public SystemSettings {
 public:
  // Each step answers with its own words, so an expectation shows both that the fallback was asked
  // and which of its steps ran. Some answer with success and others with failure, which covers
  // both kinds of answer passing through.
  support::awaitable<Result<std::string>> read_volume() override { co_return "fallback volume"; }
  support::awaitable<Result<std::string>> set_volume(std::uint8_t, support::MayGoOn) override {
    co_return "fallback set volume";
  }
  support::awaitable<Result<bool>> read_dark_mode() override { co_return fail("fallback dark mode"); }
  support::awaitable<Status> set_dark_mode(bool, support::MayGoOn) override { co_return fail("fallback set dark mode"); }
  support::awaitable<Status> set_do_not_disturb(bool, support::MayGoOn) override { co_return fail("fallback do not disturb"); }
  support::awaitable<Status> sleep_display(support::MayGoOn) override { co_return fail("fallback sleep"); }
};

// Its two error texts differ, so a get cannot be mistaken for a set.
class FallbackBrightness final : public Brightness {
 public:
  Result<float> get() override { return fail("fallback brightness"); }
  Status set(float) override { return fail("fallback set brightness"); }
};

class ThrowingVolume final : public SoundVolume {
 public:
  Found<unsigned> read() override { throw std::runtime_error("no memory"); }
  Found<unsigned> set(unsigned) override { throw std::runtime_error("no memory"); }
};

class LinuxSettingsTest : public ::testing::Test {
 protected:
  // Drives one step to its end on the fixture's runtime and returns its result, so the tests can
  // check steps one after another.
  template <class T>
  T run(support::awaitable<T> step) {
    return test::run_async(async, std::move(step));
  }
  LinuxSettings settings() { return LinuxSettings(pool, {volume, preferences, displays}, fallback); }

  support::Runtime async{1};
  support::BlockingPool pool{1};
  std::shared_ptr<test::FakeSoundVolume> volume = std::make_shared<test::FakeSoundVolume>();
  std::shared_ptr<test::FakeDesktopPreferences> preferences = std::make_shared<test::FakeDesktopPreferences>();
  std::shared_ptr<test::FakeDisplayPower> displays = std::make_shared<test::FakeDisplayPower>();
  std::shared_ptr<AskedFallback> fallback = std::make_shared<AskedFallback>();
};

TEST_F(LinuxSettingsTest, MissingFacilitiesGoToTheFallback) {
  auto s = settings();
  EXPECT_EQ(*run(s.read_volume()), "fallback volume");
  EXPECT_EQ(*run(s.set_volume(40, kGo)), "fallback set volume");
  // The sound server was asked first, with the full value, and only its empty answer led to the
  // fallback.
  EXPECT_EQ(volume->last_set, 40u);
  EXPECT_EQ(run(s.read_dark_mode()).error(), "fallback dark mode");
  EXPECT_EQ(run(s.set_dark_mode(true, kGo)).error(), "fallback set dark mode");
  EXPECT_EQ(run(s.set_do_not_disturb(true, kGo)).error(), "fallback do not disturb");
  EXPECT_EQ(run(s.sleep_display(kGo)).error(), "fallback sleep");
  // Likewise the displays were tried once before the fallback's answer was used.
  EXPECT_EQ(displays->sleeps, 1);
}

TEST_F(LinuxSettingsTest, FoundAnswersAreTheSettings) {
  volume->answer = std::optional<unsigned>{45};
  preferences->answer = std::optional<bool>{true};
  displays->sleep_answer = std::optional<bool>{true};
  auto s = settings();
  EXPECT_EQ(*run(s.read_volume()), "45");
  // The text comes from what the facility reports after the change and not from the request: 44
  // was asked for and 45 is answered.
  EXPECT_EQ(*run(s.set_volume(44, kGo)), "45");
  EXPECT_TRUE(*run(s.read_dark_mode()));
  EXPECT_TRUE(run(s.set_dark_mode(false, kGo)).ok());
  // The answer stays true while the recorded value is false, so this checks that the argument
  // itself was passed on.
  EXPECT_EQ(preferences->dark_set, false);
  EXPECT_TRUE(run(s.set_do_not_disturb(true, kGo)).ok());
  EXPECT_EQ(preferences->do_not_disturb_set, true);
  EXPECT_TRUE(run(s.sleep_display(kGo)).ok());
}

TEST_F(LinuxSettingsTest, ErrorsAndExceptionsAreTheAnswer) {
  // An error differs from an empty answer: it comes back word for word, and the fallback is not
  // asked.
  volume->answer = fail("the sound server did not change the volume: Access denied");
  preferences->answer = fail("the settings store is read-only");
  auto s = settings();
  EXPECT_EQ(run(s.set_volume(10, kGo)).error(), "the sound server did not change the volume: Access denied");
  EXPECT_EQ(run(s.set_dark_mode(true, kGo)).error(), "the settings store is read-only");

  LinuxSettings throwing(pool, {std::make_shared<ThrowingVolume>(), preferences, displays}, fallback);
  // The exception does not escape to the caller; its text becomes an error behind a fixed prefix.
  EXPECT_EQ(run(throwing.read_volume()).error(), "settings task failed: no memory");
}

TEST(LinuxBrightnessTest, TheBacklightElseTheFallback) {
  auto displays = std::make_shared<test::FakeDisplayPower>();
  LinuxBrightness brightness(displays, std::make_unique<FallbackBrightness>());
  EXPECT_EQ(brightness.get().error(), "fallback brightness");
  EXPECT_EQ(brightness.set(0.5f).error(), "fallback set brightness");
  // Changed after the object was built, which works because the displays are shared and asked
  // again on each call.
  displays->backlight_answer = std::optional<float>{0.25f};
  EXPECT_EQ(*brightness.get(), 0.25f);
  EXPECT_TRUE(brightness.set(0.75f).ok());
  // Values such as 0.25 and 0.75 are exact in binary, so plain equality is enough for these
  // floats.
  EXPECT_EQ(displays->backlight_set, 0.75f);
  // As with the other settings, an error from the displays is final and does not lead to the
  // fallback.
  displays->backlight_answer = fail("the X server refused the backlight");
  EXPECT_EQ(brightness.get().error(), "the X server refused the backlight");
}

}  // namespace
}  // namespace tessik::platform
