/*
 * Checks the panel toggle that a fresh TestApp comes with: it alternates between showing and
 * hiding the assistant window, and lets go of push-to-talk on hiding.
 */
#include "desktop/neighbours.h"

#include <gtest/gtest.h>

#include "test_app.h"

namespace tessik::desktop {
namespace {

using test::TestApp;

TEST(AssistantPanelUntilBuilt, ShowsOrHidesItsWindow) {
  TestApp t;
  t.listen_everywhere({"assistant:shown"});
  std::vector<bool> talk;
  // Only this hook is replaced, so a call recorded here was made by the toggle itself.
  t.app.neighbours.push_to_talk = [&talk](App&, bool pressed) { talk.push_back(pressed); };

  t.app.neighbours.toggle_assistant(t.app);
  EXPECT_EQ(t.windows.log, std::vector<std::string>{"show assistant"});
  auto shown = t.delivered_to("assistant");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].payload, nlohmann::json::object());
  EXPECT_TRUE(t.delivered_to("main").empty());  // told to the panel only

  t.app.neighbours.toggle_assistant(t.app);
  EXPECT_EQ(t.windows.log, (std::vector<std::string>{"show assistant", "hide assistant"}));
  EXPECT_EQ(talk, std::vector<bool>{false});  // hiding lets go of push-to-talk
  // Still one: hiding sends no further shown event.
  EXPECT_EQ(t.delivered_to("assistant").size(), 1u);
}

}  // namespace
}  // namespace tessik::desktop
