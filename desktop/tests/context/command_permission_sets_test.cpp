/*
 * Checks which window may call which command, by asking allowed() for the core commands and for
 * the shell's plugin commands. Expected answers for core commands come from two small sets of
 * exceptions; whatever is in neither belongs to main alone. The last test ties the permission list
 * to the dispatcher's table, so that a command cannot be added to one and forgotten in the other.
 */
#include "desktop/context/command_permission_sets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/composition/command_table.h"

namespace tessik::desktop::context {
namespace {

const std::set<std::string> kAssistantOnly{"assistant_activity", "assistant_command", "assistant_push_to_talk"};
const std::set<std::string> kBoth{"assistant_hide", "show_window", "talk_to_tessik"};

TEST(PermissionSets, EveryCoreCommandAgainstEveryWindow) {
  ASSERT_EQ(core_commands().size(), 78u);
  int main_count = 0, assistant_count = 0;
  for (auto command : core_commands()) {
    const std::string name(command);
    const bool assistant_only = kAssistantOnly.contains(name);
    const bool both = kBoth.contains(name);
    // Main gets every core command outside the assistant's own set, so a new command counts as
    // main's unless it is added to a set above.
    EXPECT_EQ(allowed("main", command), !assistant_only) << name;
    EXPECT_EQ(allowed("assistant", command), assistant_only || both) << name;
    for (auto companion : {"hud", "pointer", "walkthrough"}) EXPECT_FALSE(allowed(companion, command)) << name;
    // A bool adds 0 or 1, so these are running totals of the allowed commands.
    main_count += allowed("main", command);
    assistant_count += allowed("assistant", command);
  }
  // 78 commands less the assistant's own 3 leave 75.
  EXPECT_EQ(main_count, 75);
  // 3 of its own plus 3 shared. The total also shows that each name in the two sets is a real core
  // command, since the loop would never look at a misspelt one.
  EXPECT_EQ(assistant_count, 6);
}

TEST(PermissionSets, ShellCommandsPerWindow) {
  struct Case {
    const char* command;
    bool main, assistant, companion;
  };
  // Each window may call emit, but that does not open every event to it: the router refuses events
  // that the sending window does not own.
  const Case cases[] = {
      {"plugin:event|listen", true, true, true},
      {"plugin:event|unlisten", true, true, true},
      {"plugin:event|emit", true, true, true},
      {"plugin:event|emit_to", true, true, true},
      {"plugin:autostart|enable", true, false, false},
      {"plugin:autostart|disable", true, false, false},
      {"plugin:autostart|is_enabled", true, false, false},
      {"plugin:dialog|open", true, false, false},
      // Message and save dialogs, window changes and shortcuts: no page.
      {"plugin:dialog|message", false, false, false},
      {"plugin:dialog|save", false, false, false},
      {"plugin:window|set_size", false, false, false},
      {"plugin:window|show", false, false, false},
      {"plugin:window|close", false, false, false},
      {"plugin:global-shortcut|register", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed("main", c.command), c.main) << c.command;
    EXPECT_EQ(allowed("assistant", c.command), c.assistant) << c.command;
    for (auto companion : {"hud", "pointer", "walkthrough"})
      EXPECT_EQ(allowed(companion, c.command), c.companion) << c.command << " " << companion;
  }
}

TEST(PermissionSets, UnknownWindowsAndNamesGetNothing) {
  EXPECT_FALSE(allowed("settings", "status"));
  // Even listen, which all five known windows may call, is refused to an unknown one.
  EXPECT_FALSE(allowed("", "plugin:event|listen"));
  EXPECT_FALSE(allowed("Main", "status"));
  EXPECT_FALSE(allowed("main", "Status"));
  EXPECT_FALSE(allowed("main", "status "));
  EXPECT_FALSE(allowed("main", "no_such_command"));
}

TEST(PermissionSets, NameTheSameCommandsAsTheDispatcherTable) {
  const auto table = composition::command_table();
  // Sizes must match before the loop, which uses one index for both lists. The order has to agree
  // as well as the names.
  ASSERT_EQ(table.size(), core_commands().size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, core_commands()[i]);
}

}  // namespace
}  // namespace tessik::desktop::context
