#include "desktop/permissions/permissions_commands.h"

#include <gtest/gtest.h>

#include "permissions/linux_probe.h"
#include "test_app.h"

namespace tessik::desktop::permissions {
namespace {

using test::TestApp;

class PermissionsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.app.tool_services.permissions =
        std::make_shared<tessik::permissions::LinuxPermissionProbe>(tessik::permissions::LinuxProbeOptions{
            .accessibility_bus_answers = [this] { return bus; }, .screen_capture_granted = [] { return true; }});
  }
  bool bus = false;
  TestApp t;
};

TEST_F(PermissionsCommandsTest, StatusListsSixInKindOrder) {
  const auto reply = t.invoke("main", "permissions_status");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(
      reply->dump(),
      R"([{"kind":"accessibility","state":"denied","detail":"not granted; enable in System Settings > Privacy & Security > Accessibility"},)"
      R"({"kind":"screen_recording","state":"granted","detail":null},)"
      R"({"kind":"automation","state":"undetermined","detail":"Automation through Apple events is not available on this system"},)"
      R"({"kind":"calendars","state":"undetermined","detail":"EventKit is not available"},)"
      R"({"kind":"reminders","state":"undetermined","detail":"EventKit is not available"},)"
      R"({"kind":"microphone","state":"undetermined","detail":"checked by the voice engine when it first records"}])");
}

TEST_F(PermissionsCommandsTest, RequestRepliesWithTheStatusReadAfterwards) {
  bus = true;
  EXPECT_EQ(t.invoke("main", "permissions_request", {{"kind", "accessibility"}})->dump(),
            R"({"kind":"accessibility","state":"granted","detail":null})");
  EXPECT_EQ(t.invoke("main", "permissions_request", {{"kind", "calendars"}})->dump(),
            R"({"kind":"calendars","state":"undetermined","detail":"EventKit is not available"})");
  EXPECT_EQ(t.invoke("main", "permissions_request", {{"kind", "camera"}}).error(),
            "invalid args `kind` for command `permissions_request`: unknown variant `camera`, expected one of "
            "`accessibility`, `screen_recording`, `automation`, `calendars`, `reminders`, `microphone`");
  EXPECT_EQ(t.invoke("main", "permissions_request").error(),
            "invalid args `kind` for command `permissions_request`: command permissions_request missing required key "
            "kind");
}

TEST_F(PermissionsCommandsTest, OnlyTheMainWindowMayAsk) {
  EXPECT_FALSE(t.invoke("hud", "permissions_status"));
  t.app.tool_services.permissions.reset();
  EXPECT_EQ(t.invoke("main", "permissions_status").error(), "the permission probes are not available");
}

}  // namespace
}  // namespace tessik::desktop::permissions
