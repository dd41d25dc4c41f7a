#include "tools/availability.h"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/calendar_store.h"
#include "tools/catalogue.h"
#include "tools/launch.h"

namespace tessik::tools {

namespace {

// The tools that hand a script to osascript: scripts themselves and the
// macOS applications they drive.
constexpr std::string_view kScriptedTools[] = {"run_applescript",  "run_jxa",      "calendar_create_event",
                                               "reminders_create", "notes_create", "mail_send",
                                               "messages_send"};

bool scripted(std::string_view name) {
  for (const auto tool : kScriptedTools)
    if (tool == name) return true;
  return false;
}

}  // namespace

bool program_installed(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::vector<UnavailableTool> unavailable_tools(const Services& services,
                                               const std::function<bool(const std::string& path)>& installed) {
  const std::string osascript = services.scripts.program;
  const std::string shortcuts(launch::kShortcutsProgram);
  const bool have_osascript = installed(osascript);
  const bool have_shortcuts = installed(shortcuts);
  const bool have_eventkit =
      services.calendar && services.calendar->authorization_status(platform::CalendarEntity::Event);

  std::vector<UnavailableTool> out;
  for (const auto& entry : catalogue()) {
    if (scripted(entry.name) && !have_osascript)
      out.push_back({entry.name, fmt::format("needs {}, which only macOS has", osascript)});
    else if (entry.name == "run_shortcut" && !have_shortcuts)
      out.push_back({entry.name, fmt::format("needs {} (the macOS Shortcuts app)", shortcuts)});
    else if (entry.name == "calendar_list_events" && !have_eventkit)
      out.push_back({entry.name, "needs the macOS calendar store (EventKit), which this computer does not have"});
  }
  return out;
}

}  // namespace tessik::tools
