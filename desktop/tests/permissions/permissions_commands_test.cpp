/*
 * Calls permissions_status and permissions_request as a window would and compares their JSON
 * replies. A Linux probe with scripted answers decides on accessibility and screen recording,
 * while the microphone's entry follows the fake audio host. The tests change these between calls,
 * and each reply must show the state at that moment, not one remembered from before.
 */
#include "desktop/permissions/permissions_commands.h"

#include <gtest/gtest.h>

#include "permissions/linux_probe.h"
#include "test_app.h"
#include "test_support/fake_audio_host.h"

namespace tessik::desktop::permissions {
namespace {

using test::TestApp;

class PermissionsCommandsTest : public ::testing::Test {
 protected:
  // The accessibility answer is a lambda over the fixture, read again whenever the probe asks, so
  // a test can flip `bus` after the probe is built.
  void SetUp() override {
    t.app.tool_services.permissions =
        std::make_shared<tessik::permissions::LinuxPermissionProbe>(tessik::permissions::LinuxProbeOptions{
            .accessibility_bus_answers = [this] { return bus; }, .screen_capture_granted = [] { return true; }});
  }
  // Declared before `t` and therefore destroyed after it: the app holds the probe whose lambda
  // reads this field.
  bool bus = false;
  TestApp t;
};

TEST_F(PermissionsCommandsTest, StatusListsSixInKindOrderInThisComputersWords) {
  const auto reply = t.invoke("main", "permissions_status");
  ASSERT_TRUE(reply) << reply.error();
  // The whole text is compared, so the order of kinds and keys counts, and so do the nulls, which
  // are written out rather than left away. With `bus` still false accessibility is denied, and the
  // audio host starts without an input.
  EXPECT_EQ(
      reply->dump(),
      R"([{"kind":"accessibility","state":"denied","detail":"The accessibility bus does not answer: install the package at-spi2-core, then sign out and back in","place":null},)"
      R"({"kind":"screen_recording","state":"granted","detail":null,"place":null},)"
      R"({"kind":"automation","state":"undetermined","detail":"Linux has no Apple events: nothing to allow, and the tools that script macOS applications cannot work on this computer","place":null},)"
      R"({"kind":"calendars","state":"undetermined","detail":"This computer has no macOS calendar store (EventKit): nothing to allow here, and the calendar and reminder tools cannot work on Linux","place":null},)"
      R"({"kind":"reminders","state":"undetermined","detail":"This computer has no macOS calendar store (EventKit): nothing to allow here, and the calendar and reminder tools cannot work on Linux","place":null},)"
      R"({"kind":"microphone","state":"undetermined","detail":"No microphone is available: connect one, or choose it as the input in your sound settings.","place":null}])");
}

// Linux asks no permission for the microphone: it is granted when there is
// one to record from, and a sound server without one, or no sound server,
// says so.
TEST_F(PermissionsCommandsTest, TheMicrophoneIsGrantedOnlyWhenOneCanRecord) {
  // The cast is unchecked and relies on TestApp having put a FakeAudioHost here.
  auto& host = static_cast<tessik::test::FakeAudioHost&>(*t.app.audio_host);
  const auto microphone = [&](const char* command) {
    // The string_view makes this a comparison of the text; two plain char pointers would be
    // compared by address.
    const auto reply = command == std::string_view("permissions_status")
                           ? t.invoke("main", command)
                           : t.invoke("main", command, {{"kind", "microphone"}});
    EXPECT_TRUE(reply) << reply.error();
    // The status is an array with the microphone as its last kind, while a request replies with a
    // single object. Another kind listed after the microphone would break back().
    const auto entry = reply->is_array() ? reply->back() : *reply;
    return std::pair{entry["state"].get<std::string>(), entry["detail"].is_null() ? std::string("null")
                                                                                   : entry["detail"].get<std::string>()};
  };
  for (const char* command : {"permissions_status", "permissions_request"}) {
    SCOPED_TRACE(command);
    // The second pass would otherwise begin with the microphone that the first one added.
    host.inputs.clear();
    EXPECT_EQ(microphone(command), (std::pair<std::string, std::string>{
                                       "undetermined",
                                       "No microphone is available: connect one, or choose it as the input in your "
                                       "sound settings."}));
    host.inputs.push_back({tessik::test::FakeAudioHost::input("USB microphone", {1, 48000}), true});
    EXPECT_EQ(microphone(command), (std::pair<std::string, std::string>{"granted", "null"}));
    // The microphone is still in the list, so the failure to list outranks it, and its text
    // differs from the one for an empty list.
    host.list_error = tessik::platform::AudioError{tessik::platform::AudioErrorKind::HostNotAvailable, ""};
    EXPECT_EQ(microphone(command),
              (std::pair<std::string, std::string>{
                  "undetermined", "No sound server answers: start PulseAudio (or PipeWire's PulseAudio server), then "
                                  "try again."}));
    // Cleared for the next command, whose first check expects an empty list and not an error.
    host.list_error.reset();
  }
}

TEST_F(PermissionsCommandsTest, RequestRepliesWithTheStatusReadAfterwardsAndWhatToDo) {
  bus = true;
  // With the permission already granted there is nothing to open and nothing to advise, so both
  // extra fields are null.
  EXPECT_EQ(t.invoke("main", "permissions_request", {{"kind", "accessibility"}})->dump(),
            R"({"kind":"accessibility","state":"granted","detail":null,"place":null,"opened":null,"hint":null})");
  const auto calendars = t.invoke("main", "permissions_request", {{"kind", "calendars"}});
  ASSERT_TRUE(calendars) << calendars.error();
  EXPECT_EQ((*calendars)["state"], "undetermined");
  EXPECT_EQ((*calendars)["opened"], nullptr);
  // The hint is a text of its own, added to the status entry and not a copy of its detail.
  EXPECT_EQ((*calendars)["hint"],
            "Nothing to allow: this computer has no macOS calendar store, so the calendar tools cannot work here.");
  // An unknown kind is refused while the arguments are read, and the message lists the kinds in
  // the same order as the status.
  EXPECT_EQ(t.invoke("main", "permissions_request", {{"kind", "camera"}}).error(),
            "invalid args `kind` for command `permissions_request`: unknown variant `camera`, expected one of "
            "`accessibility`, `screen_recording`, `automation`, `calendars`, `reminders`, `microphone`");
  EXPECT_EQ(t.invoke("main", "permissions_request").error(),
            "invalid args `kind` for command `permissions_request`: command permissions_request missing required key "
            "kind");
}

TEST_F(PermissionsCommandsTest, OnlyTheMainWindowMayAsk) {
  EXPECT_FALSE(t.invoke("hud", "permissions_status"));
  // The audio host is still there, yet the command fails as a whole instead of listing the
  // microphone alone.
  t.app.tool_services.permissions.reset();
  EXPECT_EQ(t.invoke("main", "permissions_status").error(), "the permission probes are not available");
}

}  // namespace
}  // namespace tessik::desktop::permissions
