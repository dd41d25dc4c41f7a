/*
 * Probes this computer for two programs and the calendar store, then walks the tool table and
 * gives a reason for each tool whose need is not met. The probes run once per call, before the
 * loop, so all entries are judged by the same findings.
 */
#include "tools/availability.h"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/calendar_store.h"
#include "tools/launch.h"
#include "tools/tool_table.h"

namespace tessik::tools {

bool program_installed(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::vector<UnavailableTool> unavailable_tools(const Services& services,
                                               const std::function<bool(const std::string& path)>& installed) {
  const std::string osascript = services.scripts.program;
  const std::string shortcuts(launch::kShortcutsProgram);
  const bool have_osascript = installed(osascript);
  const bool have_shortcuts = installed(shortcuts);
  // Any status counts as having the store, even one without full access; permission is a separate
  // matter that list_events checks.
  const bool have_eventkit =
      services.calendar && services.calendar->authorization_status(platform::CalendarEntity::Event);

  std::vector<UnavailableTool> out;
  for (const auto& entry : tool_table()) {
    // The first unmet need wins, so a table entry is reported at most once.
    if ((entry.needs & kNeedsOsascript) && !have_osascript)
      out.push_back({entry.name, fmt::format("needs {}, which only macOS has", osascript)});
    else if ((entry.needs & kNeedsShortcuts) && !have_shortcuts)
      out.push_back({entry.name, fmt::format("needs {} (the macOS Shortcuts app)", shortcuts)});
    else if ((entry.needs & kNeedsCalendar) && !have_eventkit)
      out.push_back({entry.name, "needs the macOS calendar store (EventKit), which this computer does not have"});
  }
  return out;
}

}  // namespace tessik::tools
