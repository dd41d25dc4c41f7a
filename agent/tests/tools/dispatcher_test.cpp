/*
 * Calls tools by name through the dispatcher and checks that each name lands in its tool with the
 * services that tool needs. The fixture adds fakes to the real temporary folders of FileToolsTest:
 * a clipboard, a program in place of osascript, a launcher and a clock set by hand. The tests go
 * from routing with empty arguments, to tools that do their work, to calls sent through
 * ToolRuntime, where policy, dispatcher and audit log are seen together.
 */
#include "tools/dispatcher.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/calendar_store.h"
#include "platform/time_zone.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "support/time.h"
#include "test_support/fake_clipboard.h"
#include "test_support/fake_launcher.h"
#include "test_support/fake_program.h"
#include "test_support/run_async.h"
#include "tools/catalogue.h"
#include "tools/display_services.h"
#include "tools/file_tools_fixture.h"
#include "tools/scripted_settings.h"

namespace tessik::tools {
namespace {

using nlohmann::json;

class DispatcherTest : public test::FileToolsTest {
 protected:
  // Dereferences the policy, which the base fixture's SetUp creates, so it can be called from a
  // test body but not while the members are being built.
  Result<std::string> execute(const std::string& tool, const json& args) {
    return test::run_async(async, tools::execute(launcher, *policy, services, tool, args));
  }

  support::Runtime async{2};
  support::BlockingPool pool{2};
  std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
  test::FakeProgram osascript{dir.path(), "osascript"};
  // Built by a lambda that runs during member initialization. It reads pool, clipboard and
  // osascript, so these must stay declared above it, and dir comes from the base class, which is
  // complete by then.
  Services services = [this] {
    Services s{pool, clipboard};
    s.scripts.program = osascript.program();
    system::ScriptedSettingsOptions settings;
    settings.script = s.scripts;
    // Gets the same script options as the script tools, so settings also go to the fake osascript
    // and not to the real one.
    s.settings = std::make_shared<system::ScriptedSettings>(std::move(settings));
    s.brightness = std::make_shared<system::brightness::DisplayServicesBrightness>();
    // With this store calendar_list_events answers "EventKit is not available", the sentence both
    // tables below expect.
    s.calendar = std::make_shared<platform::NoCalendarStore>();
    // A named zone and a manual clock keep the results independent of the time and zone of the
    // computer that runs the tests.
    s.time_zone = *platform::zone_named("Europe/Berlin");
    s.clock = std::make_shared<support::ManualClock>(1'736'942'400'000);
    return s;
  }();
  test::FakeLauncher launcher;
};

// Every catalogue name reaches its tool, or a clear sentence while its family
// is not part of the build.
TEST_F(DispatcherTest, EveryToolNameGetsAnAnswer) {
  // The sentence each built tool gives for an empty argument object. A missing field is reported
  // by the tool's own argument check, which proves that the name was routed without letting the
  // tool act. calendar_list_events needs no argument, so it gets as far as its store.
  const std::map<std::string, std::string> built = {
      {"list_directory", "invalid arguments: missing field `path`"},
      {"read_text_file", "invalid arguments: missing field `path`"},
      {"write_text_file", "invalid arguments: missing field `path`"},
      {"spotlight_search", "invalid arguments: missing field `query`"},
      {"write_clipboard", "invalid arguments: missing field `text`"},
      {"run_applescript", "invalid arguments: missing field `script`"},
      {"run_jxa", "invalid arguments: missing field `script`"},
      {"notes_create", "invalid arguments: missing field `title`"},
      {"mail_send", "invalid arguments: missing field `to`"},
      {"messages_send", "invalid arguments: missing field `to`"},
      {"calendar_create_event", "invalid arguments: missing field `title`"},
      {"reminders_create", "invalid arguments: missing field `title`"},
      {"calendar_list_events", "EventKit is not available"},
      {"system_setting", "invalid arguments: missing field `setting`"},
  };
  for (const auto& entry : catalogue()) {
    const std::string name(entry.name);
    const auto result = execute(name, json::object());
    // This tool succeeds without arguments, so it has a reply where the others have an error.
    if (name == "read_clipboard") {
      EXPECT_EQ(*result, "(clipboard has no text)");
    } else if (built.contains(name)) {
      EXPECT_EQ(result.error(), built.at(name)) << name;
    } else {
      // Tools outside the table must say that they are not available. Once such a tool is built,
      // this check fails until the tool gets its own line in the table.
      EXPECT_EQ(result.error(), fmt::format("the tool \"{}\" is not available on this computer yet", name));
    }
  }
  // No name, open_url and open_app included, may have led to a launch.
  EXPECT_TRUE(launcher.calls().empty());
}

// The script, settings and personal data tools reach their programs (here a
// recording stand-in for osascript) through the dispatcher.
TEST_F(DispatcherTest, ScriptedToolsReachTheirPrograms) {
  // One answer serves all scripts, and each tool reads it in its own way: as the script's output
  // without the line break, as a volume, as an id, or, for dark mode, as off. The event gets 42 as
  // its uid and an empty calendar name. Brightness and calendar_list_events do not depend on it.
  osascript.answer("42\n");
  const struct {
    std::string tool;
    json args;
    std::string answer;
  } cases[] = {
      {"run_applescript", {{"script", "return 42"}, {"purpose", "p"}}, "42"},
      {"run_jxa", {{"script", "42"}, {"purpose", "p"}}, "42"},
      {"system_setting", {{"setting", "volume"}}, "Output volume is 42"},
      {"system_setting", {{"setting", "dark_mode"}}, "Dark mode is off"},
      {"system_setting",
       {{"setting", "brightness"}},
       "this macOS version does not provide the DisplayServices framework, so brightness cannot be changed from "
       "software"},
      {"calendar_create_event",
       {{"title", "T"}, {"start", "2025-06-01T09:00:00Z"}, {"end", "2025-06-01T10:00:00Z"}},
       "Created event \"T\" in calendar \"\" (uid 42)"},
      {"reminders_create", {{"title", "R"}}, "Created reminder \"R\" (id 42)"},
      {"notes_create", {{"title", "N"}, {"body", ""}}, "Created note (id 42)"},
      {"mail_send",
       {{"to", json::array({"a@x.org"})}, {"subject", "S"}, {"body", ""}},
       "Sent \"S\" to 1 recipient(s) from Mail"},
      {"messages_send", {{"to", "+15551234567"}, {"text", "hi"}}, "Sent a message to +15551234567 through Messages"},
      {"calendar_list_events", json::object(), "EventKit is not available"},
  };
  for (const auto& c : cases) {
    const auto result = execute(c.tool, c.args);
    // Some cases expect a reply and others an error, so whichever one came back is compared with
    // the same column.
    EXPECT_EQ(result ? *result : result.error(), c.answer) << c.tool;
  }
}

// The refused name is shown as it was given, with its case and trailing space, but cut to 60
// characters: 200 times n comes back as 60.
TEST_F(DispatcherTest, NamesOutsideTheCatalogue) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"List_directory", "List_directory"},
      {"list_directory ", "list_directory "},
      {"", ""},
      {std::string(200, 'n'), std::string(60, 'n')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(execute(c.name, json::object()).error(), "this Mac does not support the tool \"" + c.shown + "\"");
}

TEST_F(DispatcherTest, FileToolsWorkOnTheAllowedFolders) {
  // The steps build on each other: the file written here is the one that is then read, listed and
  // searched.
  EXPECT_EQ(*execute("write_text_file", {{"path", (allowed / "a.txt").string()}, {"content", "alpha"}}),
            fmt::format("Wrote 5 bytes to {}", (allowed / "a.txt").string()));
  EXPECT_EQ(*execute("read_text_file", {{"path", (allowed / "a.txt").string()}}), "alpha");
  EXPECT_EQ(*execute("list_directory", {{"path", allowed.string()}}), "a.txt");
  // The file is called a.txt, so a search for "alpha" can only have found it by its content.
  EXPECT_EQ(*execute("spotlight_search", {{"query", "alpha"}}), (allowed / "a.txt").string());
  EXPECT_EQ(*execute("write_clipboard", {{"text", "copied"}}), "Copied 6 characters to the clipboard");
  EXPECT_EQ(*execute("read_clipboard", json::object()), "copied");
  EXPECT_EQ(execute("read_text_file", {{"path", (outside / "secret.txt").string()}}).error(),
            "path is outside the folders allowed on this Mac");
  expect_outside_untouched();
}

// The product path: the gate with the real dispatcher and a launcher.
TEST_F(DispatcherTest, TheGateRunsTheDispatcher) {
  // Policy and audit files go into a config folder beside the allowed one, so they do not show up
  // in the listing below.
  auto opened = runtime::ToolRuntime::open(dir.path() / "config" / "policy.json", dir.path() / "config" / "audit.jsonl",
                                           services);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The result owns a pointer to the runtime, hence two dereferences; the reference is good only
  // while opened lives.
  auto& rt = **opened;
  write(allowed / "notes.txt", "hello");
  const auto listed = test::run_async(
      async, rt.run("c1", "list_directory", {{"path", allowed.string()}}, runtime::Ui{}, *policy, launcher));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, "notes.txt");
  // The same gate with a call that comes from Cloud and points outside the allowed folder: the
  // file tool's refusal must come back unchanged.
  const auto written =
      test::run_async(async, rt.run("c2", "write_text_file", {{"path", (outside / "x.txt").string()}, {"content", "x"}},
                                    runtime::Cloud{}, *policy, launcher));
  EXPECT_EQ(written.error(), "path is outside the folders allowed on this Mac");
  const auto lines = rt.audit_recent();
  // The listing leaves one line and the write two, a start and an outcome, with the oldest first.
  // The start line is there although the write was then refused.
  ASSERT_EQ(lines.size(), 3u);
  // "notes.txt" has 9 characters; the log line gives the length of the reply, not the reply.
  EXPECT_EQ(lines[0].detail, "ok, 9 characters returned");
  EXPECT_EQ(lines[1].phase, audit::Phase::Start);
  EXPECT_EQ(lines[2].detail, "path is outside the folders allowed on this Mac");
  expect_outside_untouched();
}

}  // namespace
}  // namespace tessik::tools
