/*
 * Checks how a JSON request to read or change a system setting becomes a plan, how that plan is
 * carried out, and how the macOS-facing layers below it behave. The tests go from the top down:
 * first the planning alone, then planning and running against in-memory fakes, then the scripted
 * settings against fake programs and a fake launcher, and last the display brightness calls
 * against a fake shared library. Expected sentences are compared in full, so a change of wording
 * in the tools shows up here. The fixtures keep their state for one test, and within a test later
 * steps often build on what earlier ones left behind.
 */
#include "tools/system_setting.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>

#include "support/async.h"
#include "test_support/fake_launcher.h"
#include "test_support/fake_program.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"
#include "tools/display_services.h"
#include "tools/scripted_settings.h"

namespace tessik::tools::system {
namespace {

using nlohmann::json;
using Argv = std::vector<std::string>;

// A change that may always go ahead.
const support::MayGoOn kGo = [] { return Status{}; };

// Flattens a plan or its error into one string, so a single table column can expect either. The
// action's numeric value indexes the names, so their order must match the order of the
// enumerators: an action inserted in the middle would shift the names after it, and one added at
// the end without a name would read past the array.
std::string describe(const Result<SettingPlan>& p) {
  if (!p) return p.error();
  static const char* names[] = {"read volume", "set volume", "read brightness", "set brightness",
                                "read dark",   "set dark",   "set dnd",         "sleep display"};
  return fmt::format("{} {} {}", names[static_cast<int>(p->action)], p->level, p->on);
}

TEST(SettingPlanTest, ArgumentsBecomeOnePlan) {
  // The range is checked before rounding: 99.5 passes and rounds to 100, while 100.4 is refused
  // although it would round to 100 too, and -0.4 is refused although it would round to 0. Halves
  // go up, so 0.5 becomes 1. A null value counts as no value and means a read, except that
  // do_not_disturb cannot be read and needs one. display_sleep ignores its value. Arguments may
  // also come as an array in field order.
  const struct {
    json args;
    std::string plan;
  } cases[] = {
      {{{"setting", "volume"}}, "read volume 0 false"},
      {{{"setting", "volume"}, {"value", nullptr}}, "read volume 0 false"},
      {{{"setting", "volume"}, {"value", 49.5}}, "set volume 50 false"},
      {{{"setting", "volume"}, {"value", 99.5}}, "set volume 100 false"},
      {{{"setting", "volume"}, {"value", 0.5}}, "set volume 1 false"},
      {{{"setting", "volume"}, {"value", 100}}, "set volume 100 false"},
      {{{"setting", "volume"}, {"value", 0}}, "set volume 0 false"},
      {{{"setting", "volume"}, {"value", 100.4}}, "invalid arguments: volume must be between 0 and 100"},
      {{{"setting", "volume"}, {"value", -0.4}}, "invalid arguments: volume must be between 0 and 100"},
      {{{"setting", "volume"}, {"value", true}}, "invalid arguments: volume needs a number from 0 to 100"},
      {{{"setting", "volume"}, {"value", "50"}},
       "invalid arguments: data did not match any variant of untagged enum SettingValue"},
      {{{"setting", "brightness"}}, "read brightness 0 false"},
      {{{"setting", "brightness"}, {"value", 30.2}}, "set brightness 30 false"},
      {{{"setting", "brightness"}, {"value", false}}, "invalid arguments: brightness needs a number from 0 to 100"},
      {{{"setting", "dark_mode"}}, "read dark 0 false"},
      {{{"setting", "dark_mode"}, {"value", true}}, "set dark 0 true"},
      {{{"setting", "dark_mode"}, {"value", 1}}, "invalid arguments: dark_mode needs true or false"},
      {{{"setting", "do_not_disturb"}}, "invalid arguments: do_not_disturb needs value true or false"},
      {{{"setting", "do_not_disturb"}, {"value", 0}}, "invalid arguments: do_not_disturb needs true or false"},
      {{{"setting", "do_not_disturb"}, {"value", false}}, "set dnd 0 false"},
      {{{"setting", "display_sleep"}, {"value", 5}}, "sleep display 0 false"},
      {{{"setting", "display_sleep"}}, "sleep display 0 false"},
      {{{"setting", {{"volume", nullptr}}}}, "read volume 0 false"},
      {json::array({"dark_mode", false}), "set dark 0 false"},
      {{{"setting", "wifi"}},
       "invalid arguments: unknown variant `wifi`, expected one of `volume`, `brightness`, `dark_mode`, "
       "`do_not_disturb`, `display_sleep`"},
      {{{"setting", 3}}, "invalid arguments: invalid type: integer `3`, expected enum Setting"},
      {{{"value", 3}}, "invalid arguments: missing field `setting`"},
      {{{"setting", "volume"}, {"level", 3}},
       "invalid arguments: unknown field `level`, expected `setting` or `value`"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(plan(c.args)), c.plan) << c.args.dump();
}

// Settings that answer from a script of the test and record what they did.
class FakeSettings final : public platform::SystemSettings {
 public:
  // Grows in call order over the whole test, so one comparison at the end checks both which calls
  // were made and their sequence.
  std::vector<std::string> calls;
  // Once set, the volume calls, reading dark mode and setting Do Not Disturb fail with this text
  // until it is cleared; set_dark_mode and sleep_display succeed regardless.
  std::optional<std::string> fail_with;

  support::awaitable<Result<std::string>> read_volume() override { co_return answer("read volume", "40"); }
  // Answers 49 whatever level was asked for, so a test can tell whether the tool reports the level
  // the system ended up with or merely repeats the request.
  support::awaitable<Result<std::string>> set_volume(std::uint8_t level, support::MayGoOn) override {
    co_return answer(fmt::format("set volume {}", level), "49");
  }
  support::awaitable<Result<bool>> read_dark_mode() override {
    calls.push_back("read dark");
    if (fail_with) co_return Error{*fail_with};
    co_return true;
  }
  support::awaitable<Status> set_dark_mode(bool on, support::MayGoOn) override {
    calls.push_back(fmt::format("set dark {}", on));
    co_return Status{};
  }
  // Borrows answer() for the recording and the scripted failure, then drops the empty string,
  // since a Status carries no value; the error has to be moved across by hand because the two
  // result types differ.
  support::awaitable<Status> set_do_not_disturb(bool on, support::MayGoOn) override {
    auto done = answer(fmt::format("set dnd {}", on), "");
    if (!done) co_return std::move(done).take_error();
    co_return Status{};
  }
  support::awaitable<Status> sleep_display(support::MayGoOn) override {
    calls.push_back("sleep");
    co_return Status{};
  }

 private:
  // Records the call before looking at fail_with, so a call that fails is still found in calls.
  Result<std::string> answer(std::string call, std::string value) {
    calls.push_back(std::move(call));
    if (fail_with) return Error{*fail_with};
    return value;
  }
};

class FakeBrightness final : public platform::Brightness {
 public:
  // As a percentage this is 50.6, which rounds to 51; cutting off the fraction would give 50, so
  // the value tells the two apart. set() leaves it alone, and a later get() does not see what was
  // written.
  Result<float> value = 0.506f;
  std::vector<float> set_to;
  Result<float> get() override { return value; }
  Status set(float v) override {
    set_to.push_back(v);
    return {};
  }
};

// Runs the whole tool against the two fakes. Members are destroyed in reverse order, so the
// runtime and the pool go before the fakes that work running on them may still use.
class SystemSettingTest : public ::testing::Test {
 protected:
  // Drives the tool's coroutine to its end on the test's runtime and hands back its result, so the
  // tests can read like plain function calls.
  Result<std::string> run(const json& args) {
    return test::run_async(async, system_setting(args, settings, brightness, pool));
  }
  FakeSettings settings;
  FakeBrightness brightness;
  support::BlockingPool pool{1};
  support::Runtime async{1};
};

TEST_F(SystemSettingTest, EachPlanRunsAndAnswers) {
  // The cases share one pair of fakes, and the checks after the loop depend on their order. Volume
  // 49.5 is asked for as 50 but answered as 49, because the sentence quotes what set_volume
  // returned. Brightness has no such echo: its sentence gives the requested 25.
  const struct {
    json args;
    std::string answer;
  } cases[] = {
      {{{"setting", "volume"}}, "Output volume is 40"},
      {{{"setting", "volume"}, {"value", 49.5}}, "Output volume set to 49"},
      {{{"setting", "brightness"}}, "Brightness is 51%"},
      {{{"setting", "brightness"}, {"value", 25}}, "Brightness set to 25%"},
      {{{"setting", "dark_mode"}}, "Dark mode is on"},
      {{{"setting", "dark_mode"}, {"value", false}}, "Dark mode turned off"},
      {{{"setting", "do_not_disturb"}, {"value", true}},
       "Do Not Disturb turned on via the \"Tessik Do Not Disturb On\" shortcut"},
      {{{"setting", "display_sleep"}, {"value", 5}}, "Display put to sleep"},
  };
  for (const auto& c : cases) EXPECT_EQ(*run(c.args), c.answer) << c.args.dump();
  // Brightness requests are absent here because they go to the other fake, which keeps its own
  // record.
  EXPECT_EQ(settings.calls, (std::vector<std::string>{"read volume", "set volume 50", "read dark", "set dark false",
                                                      "set dnd true", "sleep"}));
  // 25 percent arrives as the fraction 25 / 100 = 0.25, which a float holds exactly, so plain
  // equality works here.
  EXPECT_EQ(brightness.set_to, (std::vector<float>{0.25f}));

  // A reading above full is capped: 1.3 would otherwise be announced as 130%.
  brightness.value = 1.3f;
  EXPECT_EQ(*run({{"setting", "brightness"}}), "Brightness is 100%");
  brightness.value = fail("the display refused");
  EXPECT_EQ(run({{"setting", "brightness"}}).error(), "the display refused");
  // Stays set for the last check as well. There the missing value is what gets reported, not this
  // text, which shows that bad arguments end the run before any setting is touched.
  settings.fail_with = "could not start osascript: No such file or directory (os error 2)";
  EXPECT_EQ(run({{"setting", "volume"}}).error(), "could not start osascript: No such file or directory (os error 2)");
  EXPECT_EQ(run({{"setting", "do_not_disturb"}}).error(),
            "invalid arguments: do_not_disturb needs value true or false");
}

TEST(ShortcutListTest, ExactNamesOnTrimmedLines) {
  // Blanks, tabs and a carriage return around a name are ignored, but the rest must match the
  // whole line: a different case or a longer name that merely begins the same way does not count.
  const struct {
    std::string listing;
    bool listed;
  } cases[] = {
      {"Other\nTessik Do Not Disturb On\n", true},
      {"  \tTessik Do Not Disturb On \r\nOther", true},
      {"tessik do not disturb on", false},
      {"Tessik Do Not Disturb On Now", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_listed(c.listing, "Tessik Do Not Disturb On"), c.listed) << c.listing;
}

// Runs the real ScriptedSettings with its two programs replaced by fakes in a temporary folder and
// its launches caught by a fake launcher, so no setting of the computer changes.
class ScriptedSettingsTest : public ::testing::Test {
 protected:
  ScriptedSettings make() {
    ScriptedSettingsOptions options;
    options.script.program = osascript.program();
    options.shortcuts = shortcuts.program();
    // The lambda holds a pointer to the fixture, so settings made here must not outlive the test
    // that made them.
    options.launch = [this](std::string program, std::vector<std::string> arguments) {
      return launcher.launch(std::move(program), std::move(arguments));
    };
    return ScriptedSettings(std::move(options));
  }
  template <class T>
  T run(support::awaitable<T> task) {
    return test::run_async(async, std::move(task));
  }

  // Must stay above the two programs: members are initialized in declaration order, and both are
  // built from this folder's path.
  test::TempDir dir;
  test::FakeProgram osascript{dir.path(), "osascript"};
  test::FakeProgram shortcuts{dir.path(), "shortcuts"};
  test::FakeLauncher launcher;
  support::Runtime async{1};
};

TEST_F(ScriptedSettingsTest, VolumeAndDarkModeThroughTheirScripts) {
  auto settings = make();
  // The newline must be gone from the result. The same answer also serves the set_volume call
  // further down, which therefore yields 35 although 50 was asked for: the result is what the
  // script printed.
  osascript.answer("35\n");
  EXPECT_EQ(*run(settings.read_volume()), "35");
  EXPECT_EQ(osascript.input(), "return output volume of (get volume settings)");
  // The lone dash makes osascript read its script from standard input, which is why the script is
  // checked through input() and not among the arguments.
  EXPECT_EQ(osascript.arguments(), (Argv{"-"}));

  EXPECT_EQ(*run(settings.set_volume(50, kGo)), "35");
  EXPECT_EQ(osascript.input(),
            "on run argv\nset volume output volume ((item 1 of argv) as integer)\nreturn output volume of (get volume "
            "settings)\nend run");
  // The level travels as an argument after the dash and is not pasted into the script, so the
  // script text stays the same for every level.
  EXPECT_EQ(osascript.arguments(), (Argv{"-", "50"}));

  // After trimming, the exact word true means dark; other output, even TRUE or yes, reads as not
  // dark and is not an error.
  for (const auto& [output, dark] : std::vector<std::pair<std::string, bool>>{
           {"true\n", true}, {"false\n", false}, {"TRUE", false}, {"yes", false}}) {
    osascript.answer(output);
    EXPECT_EQ(*run(settings.read_dark_mode()), dark) << output;
  }
  EXPECT_EQ(osascript.input(), "tell application \"System Events\" to return dark mode of appearance preferences");

  // The fake still prints yes from the last round of the loop, and the call succeeds all the same:
  // the printed text of this script is not checked.
  EXPECT_TRUE(run(settings.set_dark_mode(true, kGo)));
  EXPECT_EQ(osascript.arguments(), (Argv{"-", "true"}));
  EXPECT_EQ(osascript.input(),
            "on run argv\nset wanted to ((item 1 of argv) is \"true\")\ntell application \"System Events\" to tell "
            "appearance preferences to set dark mode to wanted\nreturn wanted\nend run");
  // Scripts run through osascript directly, so the launcher has seen nothing up to here.
  EXPECT_TRUE(launcher.calls().empty());
}

TEST_F(ScriptedSettingsTest, DoNotDisturbRunsOnlyAListedShortcut) {
  auto settings = make();
  // Just the On shortcut is listed, with blanks around it, so turning on works and turning off
  // further down does not.
  shortcuts.answer("  Tessik Do Not Disturb On\t\nMorning\n");
  EXPECT_TRUE(run(settings.set_do_not_disturb(true, kGo)));
  // Two steps take two routes: the listing runs the program itself, and the shortcut is then
  // started through the launcher. The fake program therefore still shows list as its last
  // arguments.
  EXPECT_EQ(shortcuts.arguments(), (Argv{"list"}));
  ASSERT_EQ(launcher.calls().size(), 1u);
  EXPECT_EQ(launcher.calls()[0].program, shortcuts.program());
  EXPECT_EQ(launcher.calls()[0].arguments, (Argv{"run", "Tessik Do Not Disturb On"}));

  EXPECT_EQ(run(settings.set_do_not_disturb(false, kGo)).error(),
            "macOS has no API for Do Not Disturb, so Tessik runs a Shortcut. Create two Shortcuts in the Shortcuts app "
            "named exactly \"Tessik Do Not Disturb On\" and \"Tessik Do Not Disturb Off\", each with a single \"Set "
            "Focus\" action (Do Not Disturb, turn On / Off), then retry. Missing: \"Tessik Do Not Disturb Off\".");
  // Still one call, the earlier one: with its shortcut missing, the request ended before the
  // launcher.
  EXPECT_EQ(launcher.calls().size(), 1u);

  // The error text is trimmed first and then cut to 300 characters. Cutting first would spend two
  // of the 300 on the leading blanks and leave 298.
  shortcuts.answer("", 1, "  " + std::string(400, 'x') + "\n");
  EXPECT_EQ(run(settings.set_do_not_disturb(true, kGo)).error(), "shortcuts list failed: " + std::string(300, 'x'));
  // The message calls the program shortcuts although the path given ends in none, so the name in
  // it is fixed and not taken from the path.
  EXPECT_EQ(run(ensure_shortcut_exists((dir.path() / "none").string(), "x", std::chrono::seconds(5))).error(),
            "could not start shortcuts: No such file or directory (os error 2)");

  // With the shortcut listed again, the request gets as far as the launcher, whose error must come
  // back unchanged.
  launcher.answer(fail("/usr/bin/shortcuts exited with exit status: 1: no such shortcut"));
  shortcuts.answer("Tessik Do Not Disturb On");
  EXPECT_EQ(run(settings.set_do_not_disturb(true, kGo)).error(),
            "/usr/bin/shortcuts exited with exit status: 1: no such shortcut");
}

TEST_F(ScriptedSettingsTest, DisplaySleepLaunchesPmset) {
  auto settings = make();
  EXPECT_TRUE(run(settings.sleep_display(kGo)));
  ASSERT_EQ(launcher.calls().size(), 1u);
  EXPECT_EQ(launcher.calls()[0].program, "/usr/bin/pmset");
  EXPECT_EQ(launcher.calls()[0].arguments, (Argv{"displaysleepnow"}));
}

TEST_F(ScriptedSettingsTest, WithoutTheProgramsEveryRouteSaysItCouldNotStart) {
  ScriptedSettings settings;  // macOS's paths
  // Must come before the first call: on a computer that has these programs, the lines below would
  // run a real shortcut and put the display to sleep.
  if (std::filesystem::exists("/usr/bin/osascript")) GTEST_SKIP() << "this computer has osascript";
  EXPECT_EQ(run(settings.read_volume()).error(), "could not start osascript: No such file or directory (os error 2)");
  EXPECT_EQ(run(settings.set_do_not_disturb(true, kGo)).error(),
            "could not start shortcuts: No such file or directory (os error 2)");
  // pmset is named by its full path, unlike the two programs above, because this message comes
  // from the launching route and not from the script or listing route.
  EXPECT_EQ(run(settings.sleep_display(kGo)).error(),
            "could not start /usr/bin/pmset: No such file or directory (os error 2)");
}

// Tests the brightness calls against a shared library that stands in for the framework. The test
// loads that library too, to set what it will answer and to see what it was told.
class DisplayServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading the same library twice in one process gives one copy with one state, so what is set
    // through this handle is what the tested code meets when it opens the path in
    // options.framework.
    library = ::dlopen(TESSIK_FAKE_DISPLAY_SERVICES, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    answer = reinterpret_cast<void (*)(float, std::int32_t)>(::dlsym(library, "fake_answer"));
    level = reinterpret_cast<float (*)()>(::dlsym(library, "fake_level"));
    options.framework = TESSIK_FAKE_DISPLAY_SERVICES;
    // A fixed display number keeps the test from asking the computer which screen it has.
    options.main_display = [] { return std::uint32_t{7}; };
  }
  void TearDown() override { ::dlclose(library); }

  void* library = nullptr;
  void (*answer)(float, std::int32_t) = nullptr;
  float (*level)() = nullptr;
  brightness::DisplayServicesOptions options;
};

TEST_F(DisplayServicesTest, ReadsClampsWritesAndReportsRefusals) {
  // The second argument is the status the fake returns: with 0 the level counts, and with another
  // number the call is refused. A level of 1.7 is capped to 1.0 on reading.
  answer(0.42f, 0);
  EXPECT_FLOAT_EQ(*brightness::get(options), 0.42f);
  answer(1.7f, 0);
  EXPECT_FLOAT_EQ(*brightness::get(options), 1.0f);
  EXPECT_TRUE(brightness::set(options, 0.3f));
  EXPECT_FLOAT_EQ(level(), 0.3f);

  // The level is valid here, so the status alone must cause the error, and reading and writing
  // must word it alike.
  answer(0.5f, -536870201);
  const std::string refused =
      "the main display does not support software brightness control (DisplayServices error -536870201); only "
      "built-in and Apple displays do";
  EXPECT_EQ(brightness::get(options).error(), refused);
  EXPECT_EQ(brightness::set(options, 0.1f).error(), refused);
}

TEST_F(DisplayServicesTest, MissingFrameworkOrFunction) {
  EXPECT_EQ(brightness::get(brightness::DisplayServicesOptions{}).error(),
            "this macOS version does not provide the DisplayServices framework, so brightness cannot be changed from "
            "software");
  // A library that does load but lacks the function, to tell this case from a missing framework:
  // the message then names the function that was not found.
  options.framework = "libm.so.6";
  EXPECT_EQ(brightness::set(options, 0.5f).error(),
            "this macOS version does not export DisplayServicesSetBrightness, so brightness cannot be changed from "
            "software");
}

}  // namespace
}  // namespace tessik::tools::system
