#include "tools/availability.h"

#include <gtest/gtest.h>

#include <set>

#include "support/async.h"
#include "test_support/fake_calendar_store.h"

namespace tessik::tools {
namespace {

// What this computer has installed decides, asked each time: a tool becomes
// available as soon as its program appears.
TEST(AvailabilityTest, TheToolsThatCanOnlyFailHere) {
  support::BlockingPool pool{1};
  Services services{pool, nullptr};
  services.calendar = std::make_shared<platform::NoCalendarStore>();
  std::set<std::string> installed;
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& tool : unavailable_tools(services, [&](const std::string& p) { return installed.contains(p); }))
      out.emplace_back(tool.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"run_shortcut", "run_applescript", "run_jxa", "calendar_list_events",
                                               "calendar_create_event", "reminders_create", "notes_create", "mail_send",
                                               "messages_send"}));
  EXPECT_EQ(unavailable_tools(services, [](const std::string&) { return false; }).front().reason,
            "needs /usr/bin/shortcuts (the macOS Shortcuts app)");

  installed = {"/usr/bin/osascript", "/usr/bin/shortcuts"};
  EXPECT_EQ(names(), std::vector<std::string>{"calendar_list_events"});

  // A calendar store that answers makes the listing available.
  services.calendar = std::make_shared<test::FakeCalendarStore>();
  EXPECT_EQ(names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessik::tools
