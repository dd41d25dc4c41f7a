#include "permissions/permissions.h"

#include <gtest/gtest.h>

#include "permissions/automation.h"
#include "permissions/linux_probe.h"
#include "permissions/settings_pane.h"
#include "test_support/fake_program.h"
#include "test_support/temp_dir.h"

namespace tessik::permissions {
namespace {

using State = PermissionState;
using Kind = PermissionKind;

// A macOS-shaped probe answering from the test's settings and recording the
// prompts and panes.
class FakeProbe final : public PermissionProbe {
 public:
  bool trusted = false;
  bool trusted_after_prompt = false;
  bool capture = false;
  bool capture_after_request = false;
  Result<AutomationState> automation = AutomationState{State::Undetermined, "macOS will ask"};
  std::optional<std::int64_t> events = platform::kNotDetermined;
  std::optional<std::int64_t> reminders = platform::kNotDetermined;
  Result<bool> calendar_answer = false;
  Status pane = {};
  std::vector<std::string> log;

  bool accessibility_trusted() override { return trusted; }
  bool prompt_for_accessibility() override {
    log.push_back("prompt accessibility");
    trusted = trusted_after_prompt;
    return trusted;
  }
  bool screen_capture_granted() override { return capture; }
  bool request_screen_capture() override {
    log.push_back("request capture");
    capture = capture_after_request;
    return capture;
  }
  Result<AutomationState> automation_status_for(std::string_view bundle, bool ask) override {
    log.push_back(fmt::format("automation {} {}", bundle, ask ? "ask" : "quiet"));
    return automation;
  }
  std::optional<std::int64_t> eventkit_status(platform::CalendarEntity entity) override {
    return entity == platform::CalendarEntity::Event ? events : reminders;
  }
  Result<bool> request_calendar_access() override {
    log.push_back("request calendars");
    return calendar_answer;
  }
  Status open_settings(std::string_view url) override {
    log.push_back(fmt::format("open {}", url.substr(url.find('?') + 1)));
    return pane;
  }
};

std::string shown(const PermissionStatus& s) { return to_json(s).dump(); }

TEST(PermissionStatusTest, ListInKindOrderWithDetails) {
  FakeProbe probe;
  probe.trusted = true;
  const auto list = status(probe);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(shown(list[0]), R"({"kind":"accessibility","state":"granted","detail":null})");
  EXPECT_EQ(
      shown(list[1]),
      R"({"kind":"screen_recording","state":"denied","detail":"not granted; enable in System Settings > Privacy & Security > Screen Recording"})");
  EXPECT_EQ(shown(list[2]), R"({"kind":"automation","state":"undetermined","detail":"macOS will ask"})");
  EXPECT_EQ(shown(list[3]), R"({"kind":"calendars","state":"undetermined","detail":"not requested yet"})");
  EXPECT_EQ(
      shown(list[5]),
      R"({"kind":"microphone","state":"undetermined","detail":"checked by the voice engine when it first records"})");

  probe.trusted = false;
  probe.automation = fail("cannot describe com.apple.systemevents as an Apple event target (OSErr -50)");
  EXPECT_EQ(
      shown(status_of(probe, Kind::Accessibility)),
      R"({"kind":"accessibility","state":"denied","detail":"not granted; enable in System Settings > Privacy & Security > Accessibility"})");
  EXPECT_EQ(
      shown(status_of(probe, Kind::Automation)),
      R"j({"kind":"automation","state":"undetermined","detail":"cannot describe com.apple.systemevents as an Apple event target (OSErr -50)"})j");
}

TEST(PermissionStatusTest, EventKitStates) {
  const struct {
    std::optional<std::int64_t> status;
    State state;
    std::optional<std::string> detail;
  } cases[] = {
      {std::nullopt, State::Undetermined, "EventKit is not available"},
      {0, State::Undetermined, "not requested yet"},
      {1, State::Restricted, "restricted by a profile or parental controls"},
      {2, State::Denied, "denied in System Settings > Privacy & Security"},
      {3, State::Granted, std::nullopt},
      {4, State::Granted, "write-only access"},
      {7, State::Undetermined, "unknown EventKit status 7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(eventkit_status(c.status, Kind::Reminders), (PermissionStatus{Kind::Reminders, c.state, c.detail}));
}

TEST(PermissionRequestTest, PromptsWhereThereAreOnesAndPanesOtherwise) {
  const struct {
    Kind kind;
    std::function<void(FakeProbe&)> setup;
    std::vector<std::string> log;
    std::string reply;
  } cases[] = {
      {Kind::Accessibility,
       [](FakeProbe& p) { p.trusted_after_prompt = true; },
       {"prompt accessibility"},
       R"({"kind":"accessibility","state":"granted","detail":null})"},
      {Kind::Accessibility,
       [](FakeProbe&) {},
       {"prompt accessibility", "open Privacy_Accessibility"},
       R"({"kind":"accessibility","state":"denied","detail":"not granted; enable in System Settings > Privacy & Security > Accessibility"})"},
      {Kind::ScreenRecording, [](FakeProbe&) {}, {"request capture", "open Privacy_ScreenCapture"}, ""},
      {Kind::Automation,
       [](FakeProbe& p) {
         p.automation = AutomationState{State::Granted, std::nullopt};
       },
       {"automation com.apple.systemevents ask", "automation com.apple.systemevents quiet"},
       R"({"kind":"automation","state":"granted","detail":null})"},
      {Kind::Automation,
       [](FakeProbe&) {},
       {"automation com.apple.systemevents ask", "open Privacy_Automation", "automation com.apple.systemevents quiet"},
       ""},
      {Kind::Automation,
       [](FakeProbe& p) { p.automation = fail("cannot describe"); },
       {"automation com.apple.systemevents ask"},
       "cannot describe"},
      {Kind::Calendars,
       [](FakeProbe& p) {
         p.calendar_answer = true;
         p.events = platform::kFullAccess;
       },
       {"request calendars", "automation com.apple.iCal ask"},
       R"({"kind":"calendars","state":"granted","detail":null})"},
      {Kind::Calendars,
       [](FakeProbe&) {},
       {"request calendars", "automation com.apple.iCal ask", "open Privacy_Calendars"},
       ""},
      {Kind::Calendars,
       [](FakeProbe& p) { p.calendar_answer = fail("no answer to the Calendars permission prompt"); },
       {"request calendars"},
       "no answer to the Calendars permission prompt"},
      {Kind::Reminders,
       [](FakeProbe& p) { p.reminders = platform::kFullAccess; },
       {"automation com.apple.reminders ask", "open Privacy_Reminders"},
       R"({"kind":"reminders","state":"granted","detail":null})"},
      {Kind::Microphone,
       [](FakeProbe&) {},
       {"open Privacy_Microphone"},
       R"({"kind":"microphone","state":"undetermined","detail":"checked by the voice engine when it first records"})"},
      {Kind::Microphone,
       [](FakeProbe& p) { p.pane = fail("could not open System Settings: No such file or directory (os error 2)"); },
       {"open Privacy_Microphone"},
       "could not open System Settings: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    c.setup(probe);
    const auto reply = request(probe, c.kind);
    EXPECT_EQ(probe.log, c.log) << support::json::variant_name(c.kind);
    if (!c.reply.empty()) {
      EXPECT_EQ(reply ? shown(*reply) : reply.error(), c.reply);
    }
  }
}

TEST(LinuxProbeTest, StatusesAndRequestsOnLinux) {
  bool bus = true;
  bool xtest = true;
  LinuxPermissionProbe probe(
      {.accessibility_bus_answers = [&] { return bus; }, .screen_capture_granted = [&] { return xtest; }});
  std::vector<std::string> lines;
  for (const auto& s : status(probe)) lines.push_back(shown(s));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"kind":"accessibility","state":"granted","detail":null})",
          R"({"kind":"screen_recording","state":"granted","detail":null})",
          R"({"kind":"automation","state":"undetermined","detail":"Automation through Apple events is not available on this system"})",
          R"({"kind":"calendars","state":"undetermined","detail":"EventKit is not available"})",
          R"({"kind":"reminders","state":"undetermined","detail":"EventKit is not available"})",
          R"({"kind":"microphone","state":"undetermined","detail":"checked by the voice engine when it first records"})",
      }));
  // Nothing can be asked here: every request replies with the status read
  // afterwards.
  bus = false;
  xtest = false;
  for (const Kind kind : kAllKinds) {
    const auto reply = request(probe, kind);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, status_of(probe, kind));
  }
  EXPECT_EQ(request(probe, Kind::ScreenRecording)->state, State::Denied);
  EXPECT_EQ(request(probe, Kind::Accessibility)->detail,
            "not granted; enable in System Settings > Privacy & Security > Accessibility");
}

// Apple-event decisions from a script of the test.
class FakeAppleEvents final : public AppleEvents {
 public:
  std::vector<Decision> decisions;  // in order; the last one repeats
  bool launches = true;
  int determined = 0;
  std::vector<std::string> log;

  Decision determine(std::string_view, bool ask) override {
    log.push_back(ask ? "ask" : "quiet");
    const auto& d = decisions[std::min<std::size_t>(determined++, decisions.size() - 1)];
    return d;
  }
  bool launch_hidden(std::string_view bundle) override {
    log.push_back(fmt::format("launch {}", bundle));
    return launches;
  }
  void sleep(std::chrono::milliseconds) override { log.push_back("sleep"); }
};

TEST(AutomationTest, DecisionsAndTheAppThatIsNotRunning) {
  const struct {
    std::vector<AppleEvents::Decision> decisions;
    bool launches;
    std::string result;
    std::size_t calls;
  } cases[] = {
      {{{true, 0}}, true, "granted -", 1},
      {{{true, -1744}}, true, "undetermined macOS will ask the first time a tool controls another app", 1},
      {{{true, -1743}},
       true,
       "denied Automation access was denied; enable it in System Settings > Privacy & Security > Automation",
       1},
      {{{true, -1700}}, true, "undetermined unexpected Apple event status -1700", 1},
      {{{false, -50}}, true, "cannot describe com.apple.systemevents as an Apple event target (OSErr -50)", 1},
      // Started hidden, answers on the third poll, then asked once more.
      {{{true, -600}, {true, -600}, {true, -600}, {true, 0}}, true, "granted -", 5},
      // Never comes up: 15 polls, then the not-running answer.
      {{{true, -600}}, true, "undetermined the target app is not running, so its permission cannot be read yet", 17},
      // Cannot be started: no polling.
      {{{true, -600}}, false, "undetermined the target app is not running, so its permission cannot be read yet", 2},
  };
  for (const auto& c : cases) {
    FakeAppleEvents events;
    events.decisions = c.decisions;
    events.launches = c.launches;
    const auto state = automation_status_for(events, kSystemEvents, true);
    const std::string result =
        state ? fmt::format("{} {}", support::json::variant_name(state->state), state->detail.value_or("-"))
              : state.error();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(static_cast<std::size_t>(events.determined), c.calls) << result;
    if (c.calls > 1) {
      EXPECT_EQ(events.log.front(), "ask");
      EXPECT_EQ(events.log.back(), "ask");  // the last decision asks as the caller wanted
    }
  }
}

TEST(SettingsPaneTest, OpenProgramAndItsFailures) {
  test::TempDir dir;
  test::FakeProgram open(dir.path(), "open");
  const std::string url(settings_url(Kind::Calendars));
  EXPECT_TRUE(open_settings_pane(open.program(), url));
  EXPECT_EQ(open.arguments(),
            (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars"}));
  open.answer("", 3);
  EXPECT_EQ(open_settings_pane(open.program(), url).error(), "opening System Settings failed with exit status: 3");
  EXPECT_EQ(open_settings_pane((dir.path() / "missing").string(), url).error(),
            "could not open System Settings: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessik::permissions
