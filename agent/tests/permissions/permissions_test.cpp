/*
 * Checks how permission states are read, worded and requested on macOS and on Linux without
 * showing a prompt to anyone. status and request work through a PermissionProbe, so the tests give
 * them a fake that logs its calls or the Linux probe built from callbacks. Fakes are set up first,
 * then the call is made, then the reply and the log of side effects are compared. Further tests go
 * one level down, to the Apple-event decisions and to the starting of settings programs, for which
 * a temporary directory holds the files.
 */
#include "permissions/permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "permissions/automation.h"
#include "permissions/linux_probe.h"
#include "permissions/settings_pane.h"
#include "test_support/fake_calendar_store.h"
#include "test_support/fake_mic_access.h"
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
  // The answer the person will give. The prompt copies it into trusted, so a status read after the
  // prompt sees the new state and one read before does not.
  bool trusted_after_prompt = false;
  bool capture = false;
  bool capture_after_request = false;
  // Returned both for a call that asks and for one that only reads, so a test sets the state as it
  // is after the prompt. An error stands for a target that could not be queried.
  Result<AutomationState> automation = AutomationState{State::Undetermined, "macOS will ask"};
  // The raw EventKit status; an empty value means that EventKit is not available.
  std::optional<std::int64_t> events = platform::kNotDetermined;
  std::optional<std::int64_t> reminders = platform::kNotDetermined;
  // What the prompt answers: true, false, or an error when no answer came. It does not change
  // events, so a test of a granted request sets both.
  Result<bool> calendar_answer = false;
  platform::MicAuthorization mic = platform::MicAuthorization::NotDetermined;
  Result<Guidance> pane = Guidance{};
  // Prompts, Apple-event queries and opened panes in call order. Plain state reads are not logged.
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
    // "ask" marks a call that may show a prompt, "quiet" one that just reads the state.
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
  platform::MicAuthorization microphone() override { return mic; }
  Result<Guidance> open_settings(PermissionKind kind) override {
    const std::string_view url = settings_url(kind);
    // Keeps the part after the question mark, such as "Privacy_Calendars". Without one, find gives
    // npos, npos + 1 wraps to 0, and the whole address is logged.
    log.push_back(fmt::format("open {}", url.substr(url.find('?') + 1)));
    return pane;
  }
  std::optional<std::string> settings_place(PermissionKind) override { return "System Settings"; }
};

// Comparing the JSON text checks the names, the order of the keys and the explicit null as well as
// the values.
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

  // The same probe is changed and asked again: status_of reads the current state and must not
  // remember the first answer.
  probe.trusted = false;
  // A failed query is not an error of the status call. The state becomes undetermined and the
  // error text its detail.
  probe.automation = fail("cannot describe com.apple.systemevents as an Apple event target (OSErr -50)");
  EXPECT_EQ(
      shown(status_of(probe, Kind::Accessibility)),
      R"({"kind":"accessibility","state":"denied","detail":"not granted; enable in System Settings > Privacy & Security > Accessibility"})");
  // The raw string needs the delimiter j because its text contains a closing parenthesis followed
  // by a quote, which would end a plain R"( string early.
  EXPECT_EQ(
      shown(status_of(probe, Kind::Automation)),
      R"j({"kind":"automation","state":"undetermined","detail":"cannot describe com.apple.systemevents as an Apple event target (OSErr -50)"})j");
}

TEST(PermissionStatusTest, EventKitStates) {
  // Write-only access counts as granted, but the detail says so. A number outside the known ones
  // is undetermined and named in the detail, so it is not mistaken for a refusal.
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

TEST(PermissionStatusTest, MicrophoneStates) {
  using platform::MicAuthorization;
  // NotDetermined and Unavailable give the same words: in both cases nothing is known until
  // something is recorded.
  const struct {
    MicAuthorization authorization;
    State state;
    std::optional<std::string> detail;
  } cases[] = {
      {MicAuthorization::Authorized, State::Granted, std::nullopt},
      {MicAuthorization::Denied, State::Denied,
       "not granted; enable in System Settings > Privacy & Security > Microphone"},
      {MicAuthorization::Restricted, State::Restricted, "restricted by a profile or parental controls"},
      {MicAuthorization::NotDetermined, State::Undetermined, "checked by the voice engine when it first records"},
      {MicAuthorization::Unavailable, State::Undetermined, "checked by the voice engine when it first records"},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    probe.mic = c.authorization;
    EXPECT_EQ(status_of(probe, Kind::Microphone), (PermissionStatus{Kind::Microphone, c.state, c.detail}));
  }
}

// A microphone permission granted with nothing to record from is not what
// the person reads as granted.
TEST(PermissionStatusTest, MicrophoneGrantedOnlyWithAMicrophone) {
  const PermissionStatus granted{Kind::Microphone, State::Granted, std::nullopt};
  // Taken from microphone_status so that the row below starts from a real refusal with its detail.
  const PermissionStatus denied = microphone_status(platform::MicAuthorization::Denied);
  const struct {
    PermissionStatus status;
    // The number of microphones found, or the error from looking for them.
    Result<std::size_t> microphones;
    PermissionStatus told;
  } cases[] = {
      {granted, std::size_t{2}, granted},
      {granted, std::size_t{0}, {Kind::Microphone, State::Undetermined, "No microphone is available."}},
      {granted, fail("The requested audio host is not available."),
       {Kind::Microphone, State::Undetermined, "microphone error: The requested audio host is not available."}},
      // What already says why it is not granted stays as it is.
      {denied, std::size_t{0}, denied},
      // Only the microphone is about microphones.
      {{Kind::Accessibility, State::Granted, std::nullopt}, std::size_t{0}, {Kind::Accessibility, State::Granted, std::nullopt}},
  };
  // A granted state is lowered to undetermined when the count is 0 or an error, and the error text
  // goes into the detail. Other states and other kinds pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(with_microphones(c.status, c.microphones), c.told);
}

TEST(PermissionRequestTest, PromptsWhereThereAreOnesAndPanesOtherwise) {
  // Each row sets up a probe and lists the calls in the order they must happen. A pane opens when
  // the prompt did not lead to a grant, and an error from a prompt ends the request at once.
  // Calendars also asks for control of the Calendar app, whatever EventKit answered. Reminders and
  // Microphone have no permission prompt of their own here, so their pane opens even when
  // Reminders is already granted.
  const struct {
    Kind kind;
    std::function<void(FakeProbe&)> setup;
    std::vector<std::string> log;
    // The status as JSON, or the error text. Left empty where the log is all the row is about.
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
         // Set for both queries: the one that asks decides that no pane opens, and the quiet one
         // after it supplies the state in the reply.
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
         // Both values are needed: the answer keeps the pane closed, and the status is what the
         // reply reports.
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
       [](FakeProbe& p) { p.pane = Error{"could not open System Settings: No such file or directory (os error 2)"}; },
       {"open Privacy_Microphone"},
       "could not open System Settings: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // A new probe for each row, so that neither log nor state carries over.
    FakeProbe probe;
    c.setup(probe);
    const auto reply = request(probe, c.kind);
    EXPECT_EQ(probe.log, c.log) << support::json::variant_name(c.kind);
    if (!c.reply.empty()) {
      // A failed request has no status, so its error text is compared in the same place.
      EXPECT_EQ(reply ? shown(reply->status) : reply.error(), c.reply);
    }
  }
}

// A Linux desktop as the test has it: which settings programs exist, and
// the programs started.
struct FakeDesktop {
  std::string current = "GNOME";
  std::vector<std::string> installed{"/usr/bin/gnome-control-center", "/usr/bin/pavucontrol"};
  std::vector<std::vector<std::string>> started;
  // Success unless a test puts an error here.
  Status start_outcome;

  DesktopFacts facts() const {
    // The lookup searches installed when it is called, so it works on the list as it is then.
    return {current, [this](const std::string& path) {
              return std::find(installed.begin(), installed.end(), path) != installed.end();
            }};
  }
};

TEST(LinuxProbeTest, OneStatusPerPermissionFromTheSameSourcesAsTheTools) {
  bool bus = true;
  // Held by shared pointer, as is the calendar store, so the test can go on changing and reading
  // them after the probe has taken them.
  auto mic = std::make_shared<test::FakeMicAccess>(platform::MicAuthorization::Authorized);
  auto calendar = std::make_shared<test::FakeCalendarStore>();
  calendar->status = platform::kNotDetermined;
  LinuxPermissionProbe probe({.accessibility_bus_answers = [&] { return bus; },
                              .screen_capture_granted = [] { return true; },
                              .microphone = mic,
                              .calendar = calendar});
  std::vector<std::string> lines;
  for (const auto& s : status(probe)) lines.push_back(shown(s));
  // Linux has no Apple events, so automation stays undetermined with a fixed explanation, while
  // the other five states come from the sources given to the probe.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                R"({"kind":"accessibility","state":"granted","detail":null})",
                R"({"kind":"screen_recording","state":"granted","detail":null})",
                R"({"kind":"automation","state":"undetermined","detail":")" + std::string(kNoAppleEvents) + R"("})",
                R"({"kind":"calendars","state":"undetermined","detail":"not requested yet"})",
                R"({"kind":"reminders","state":"undetermined","detail":"not requested yet"})",
                R"({"kind":"microphone","state":"granted","detail":null})",
            }));
  // The microphone's state is its access's, whatever asks.
  LinuxPermissionProbe refused(
      {.accessibility_bus_answers = [] { return true; },
       .screen_capture_granted = [] { return true; },
       .microphone = std::make_shared<test::FakeMicAccess>(platform::MicAuthorization::Denied)});
  EXPECT_EQ(status_of(refused, Kind::Microphone).state, State::Denied);

  // The Calendars request asks the calendar store and waits for its answer.
  calendar->prompt = test::FakeCalendarStore::Prompt::Answer;
  // The store is put in its final state before the request: grant is the answer to the prompt, and
  // status is what reading the permission gives afterwards.
  calendar->grant = true;
  calendar->status = platform::kFullAccess;
  const auto granted = request(probe, Kind::Calendars);
  ASSERT_TRUE(granted) << granted.error();
  // One request must lead to exactly one prompt.
  EXPECT_EQ(calendar->prompts, 1);
  // A granted permission leaves nothing to do, so the guidance is empty.
  EXPECT_EQ(*granted, (RequestReply{{Kind::Calendars, State::Granted, std::nullopt}, {}}));

  // Without EventKit: nothing to ask, and never granted.
  LinuxPermissionProbe bare(
      {.accessibility_bus_answers = [] { return true; }, .screen_capture_granted = [] { return true; }});
  // The two absent sources are treated differently: no calendar store leaves the state
  // undetermined, while no microphone access means that nothing holds recording back, so it is
  // granted.
  EXPECT_EQ(status_of(bare, Kind::Calendars).detail, "EventKit is not available");
  EXPECT_EQ(status_of(bare, Kind::Microphone).state, State::Granted);
}

TEST(LinuxProbeTest, ARequestOpensTheDesktopsPlaceOrSaysWhatToDo) {
  // Declared before the probe, like bus, because the callbacks refer to both. Changing either
  // later changes what the probe sees.
  FakeDesktop desktop;
  bool bus = false;
  LinuxPermissionProbe probe({.accessibility_bus_answers = [&] { return bus; },
                              .screen_capture_granted = [] { return false; },
                              .desktop = desktop.facts(),
                              .start =
                                  [&](const std::vector<std::string>& argv) {
                                    // Records the command and starts nothing. The outcome is read
                                    // at the time of the call, so the last part of the test can
                                    // make it fail.
                                    desktop.started.push_back(argv);
                                    return desktop.start_outcome;
                                  }});
  const struct {
    Kind kind;
    // The name of the place that was opened, or empty when the reply consists of advice alone.
    // Having no place to open is not an error.
    std::optional<std::string> opened;
    std::string hint_start;
  } cases[] = {
      {Kind::Accessibility, std::nullopt, "Install the package at-spi2-core"},
      {Kind::ScreenRecording, std::nullopt, "Start Tessik in an X11 session"},
      {Kind::Automation, std::nullopt, "Nothing to allow: Linux has no Apple events"},
      {Kind::Calendars, std::nullopt, "Nothing to allow: this computer has no macOS calendar store"},
      {Kind::Reminders, std::nullopt, "Nothing to allow: this computer has no macOS Reminders"},
      {Kind::Microphone, "Settings > Sound", "Choose your microphone as the input device there"},
  };
  for (const auto& c : cases) {
    const auto reply = request(probe, c.kind);
    ASSERT_TRUE(reply) << reply.error();
    // The status in the reply must match a fresh read, so it has to be taken from the probe's
    // current sources.
    EXPECT_EQ(reply->status, status_of(probe, c.kind));
    EXPECT_EQ(reply->guidance.opened, c.opened) << support::json::variant_name(c.kind);
    ASSERT_TRUE(reply->guidance.hint);
    EXPECT_TRUE(reply->guidance.hint->starts_with(c.hint_start)) << *reply->guidance.hint;
    // The place named in advance has to be the one a request then opens.
    EXPECT_EQ(probe.settings_place(c.kind), c.opened);
  }
  // After requests for all six kinds just one program was started, the sound settings for the
  // microphone. Reading states and places must start nothing.
  EXPECT_EQ(desktop.started, (std::vector<std::vector<std::string>>{{"/usr/bin/gnome-control-center", "sound"}}));

  // Granted already: the sentence says there is nothing to do.
  bus = true;
  EXPECT_EQ(request(probe, Kind::Accessibility)->guidance.hint, std::nullopt);
  // Opening the settings directly still gives a sentence, whereas the request above, which looks
  // at the state, leaves the hint out once the permission is granted.
  EXPECT_TRUE(probe.open_settings(Kind::Accessibility)->hint->starts_with("Nothing to allow"));

  // The start error is passed on with the place in front of it, so the person knows what failed to
  // open.
  desktop.start_outcome = fail("Permission denied (os error 13)");
  EXPECT_EQ(request(probe, Kind::Microphone).error(),
            "could not open Settings > Sound: Permission denied (os error 13)");
}

TEST(SettingsPlaceTest, TheMicrophonesPlaceOnEachDesktop) {
  const struct {
    std::string desktop;
    std::vector<std::string> installed;
    // The command expected to be chosen; empty when no installed program fits the desktop.
    std::optional<std::vector<std::string>> argv;
  } cases[] = {
      {"ubuntu:GNOME", {"/usr/bin/gnome-control-center"}, {{"/usr/bin/gnome-control-center", "sound"}}},
      // GNOME's settings refuse to run outside GNOME.
      {"XFCE", {"/usr/bin/gnome-control-center"}, std::nullopt},
      {"XFCE", {"/usr/bin/gnome-control-center", "/usr/bin/pavucontrol"}, {{"/usr/bin/pavucontrol", "--tab=4"}}},
      {"KDE", {"/usr/bin/systemsettings", "/usr/bin/pavucontrol"}, {{"/usr/bin/systemsettings", "kcm_pulseaudio"}}},
      {"kde", {"/usr/bin/pavucontrol"}, {{"/usr/bin/pavucontrol", "--tab=4"}}},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    desktop.current = c.desktop;
    desktop.installed = c.installed;
    const auto place = settings_place(Kind::Microphone, desktop.facts());
    // The place is reduced to its command, so that finding none and finding the wrong program are
    // caught by the same comparison.
    EXPECT_EQ(place ? std::optional(place->argv) : std::nullopt, c.argv) << c.desktop;
    for (const Kind other : {Kind::Accessibility, Kind::ScreenRecording, Kind::Calendars})
      EXPECT_FALSE(settings_place(other, desktop.facts()));
  }
}

TEST(SettingsPlaceTest, StartsAProgramWithoutWaitingForIt) {
  test::TempDir dir;
  const auto fifo = dir.path() / "started";
  // The named pipe has to exist before the shell runs. Otherwise the redirection would create an
  // ordinary file, which does not block, and the test would no longer show anything about waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The program still runs when the call returns: it blocks until the test
  // reads what it writes.
  ASSERT_TRUE(start_detached({"/bin/sh", "-c", "echo running > \"$0\"", fifo.string()}));
  // Opening the pipe for reading lets the shell's write go ahead. Had start_detached waited for
  // the shell, the test would have hung before this point. The path reaches the script as $0, so
  // it needs no quoting of its own inside the script text.
  std::ifstream started(fifo);
  std::string line;
  std::getline(started, line);
  EXPECT_EQ(line, "running");
  // Not waiting for the program does not hide a failed start: the error still comes back from the
  // call.
  EXPECT_EQ(start_detached({(dir.path() / "missing").string()}).error(), "No such file or directory (os error 2)");
}

// Apple-event decisions from a script of the test.
class FakeAppleEvents final : public AppleEvents {
 public:
  std::vector<Decision> decisions;  // in order; the last one repeats
  bool launches = true;
  // Counts the calls to determine and doubles as the position in decisions.
  int determined = 0;
  std::vector<std::string> log;

  Decision determine(std::string_view, bool ask) override {
    log.push_back(ask ? "ask" : "quiet");
    // Stops at the last entry: with four decisions the fifth call has position 4 and reads entry 3
    // again. decisions must hold at least one entry, because size() - 1 wraps around for an empty
    // list.
    const auto& d = decisions[std::min<std::size_t>(determined++, decisions.size() - 1)];
    return d;
  }
  bool launch_hidden(std::string_view bundle) override {
    log.push_back(fmt::format("launch {}", bundle));
    return launches;
  }
  // Logged without waiting, so a row with 15 polls takes no real time.
  void sleep(std::chrono::milliseconds) override { log.push_back("sleep"); }
};

TEST(AutomationTest, DecisionsAndTheAppThatIsNotRunning) {
  // In a decision the flag says whether the target could be described and the number is the status
  // that came back. calls is the first query plus the polls plus one last query: 1 + 3 + 1 = 5
  // when the app comes up, 1 + 15 + 1 = 17 when it never does, and 1 + 0 + 1 = 2 when it cannot be
  // started.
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
    // Flattens both outcomes to one string; "-" stands for a state without a detail.
    const std::string result =
        state ? fmt::format("{} {}", support::json::variant_name(state->state), state->detail.value_or("-"))
              : state.error();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(static_cast<std::size_t>(events.determined), c.calls) << result;
    // With a single call there was no launch and nothing to compare. Otherwise the last log entry
    // must be a query, which also shows that no launch or sleep comes after the final decision.
    if (c.calls > 1) {
      EXPECT_EQ(events.log.front(), "ask");
      EXPECT_EQ(events.log.back(), "ask");  // the last decision asks as the caller wanted
    }
  }
}

TEST(SettingsPaneTest, OpenProgramAndItsFailures) {
  test::TempDir dir;
  // Takes the place of the system's opener and keeps the arguments it was started with.
  test::FakeProgram open(dir.path(), "open");
  const std::string url(settings_url(Kind::Calendars));
  EXPECT_TRUE(open_settings_pane(open.program(), url));
  // The address must arrive as one argument and unchanged, with its question mark untouched by any
  // shell.
  EXPECT_EQ(open.arguments(),
            (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars"}));
  // The program now prints nothing and exits with 3. A program that ran and failed is worded
  // differently from one that could not be started, which the last check covers.
  open.answer("", 3);
  EXPECT_EQ(open_settings_pane(open.program(), url).error(), "opening System Settings failed with exit status: 3");
  EXPECT_EQ(open_settings_pane((dir.path() / "missing").string(), url).error(),
            "could not open System Settings: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessik::permissions
