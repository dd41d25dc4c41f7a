/*
 * Ties each tool name to its risk, its needs and a handler that unpacks a ToolCall into the
 * arguments of the function doing the work. kTools is the single source: the catalogue is computed
 * from it at compile time, and lookup, risk and service checks read it at run time. Some handlers
 * are coroutines, others hand on the awaitable of the function they call. The settings and
 * calendar handlers call lacks_service before they dereference a service, and it looks the tool's
 * entry up again by name.
 */
#include "tools/tool_table.h"

#include <array>
#include <memory>

#include "support/time.h"
#include "tools/accessibility.h"
#include "tools/apps.h"
#include "tools/calendar_listing.h"
#include "tools/clipboard.h"
#include "tools/files.h"
#include "tools/input.h"
#include "tools/launch.h"
#include "tools/notes_mail_messages.h"
#include "tools/personal_data.h"
#include "tools/point.h"
#include "tools/screen.h"
#include "tools/script.h"
#include "tools/search.h"
#include "tools/system_setting.h"

namespace tessik::tools {

// The handlers and the table, in a namespace of this file's own (the unity
// build compiles it with its neighbours).
namespace tool_table_entries {

using Output = support::awaitable<Result<std::string>>;

// Whether this computer lacks a service the called tool needs. The settings
// and calendar tools ask before reading their arguments; the screen, window,
// input and accessibility tools check their one service themselves, after
// reading theirs.
bool lacks_service(const ToolCall& c);

// The file tools are short and bounded (one folder, one file of at most
// 1,000,000 bytes), so they run right on the calling task.
Output list_directory(const ToolCall& c) { co_return files::list_directory(c.args, c.folders); }
Output read_text_file(const ToolCall& c) { co_return files::read_text_file(c.args, c.folders); }
Output write_text_file(const ToolCall& c) { co_return files::write_text_file(c.args, c.folders); }
Output spotlight_search(const ToolCall& c) { return files::spotlight_search(c.args, c.folders, c.services.pool); }
// The clipboard is dereferenced unchecked and has no Need flag: every set of services must hold
// one.
Output read_clipboard(const ToolCall& c) {
  return clipboard::read_clipboard(c.args, *c.services.clipboard, c.services.pool);
}
Output write_clipboard(const ToolCall& c) {
  return clipboard::write_clipboard(c.args, *c.services.clipboard, c.services.pool, c.permit);
}

Output open_url(const ToolCall& c) { return launch::open_url(c.launcher, c.args); }
Output open_app(const ToolCall& c) { return launch::open_app(c.launcher, c.args, c.services.application_folders); }
Output run_shortcut(const ToolCall& c) { return launch::run_shortcut(c.launcher, c.args); }

// These take the whole Services, not a dereferenced member, so an empty service can still be
// answered by the tool itself. The ones that act also get the permit; those that only describe or
// list do not.
Output ui_describe(const ToolCall& c) { return accessibility::ui_describe(c.args, c.services); }
Output ui_click(const ToolCall& c) { return accessibility::ui_click(c.args, c.services, c.permit); }
Output ui_type(const ToolCall& c) { return input::ui_type(c.args, c.services, c.permit); }
Output press_keys(const ToolCall& c) { return input::press_keys(c.args, c.services, c.permit); }
Output list_running_apps(const ToolCall& c) { return apps::list_running_apps(c.args, c.services); }
Output list_windows(const ToolCall& c) { return apps::list_windows(c.args, c.services); }
Output focus_app(const ToolCall& c) { return apps::focus_app(c.args, c.services, c.permit); }
Output quit_app(const ToolCall& c) { return apps::quit_app(c.args, c.services, c.permit); }

// The runtime runs these two itself; reaching here, the screenshot loses its
// geometry and no marker can be shown.
Output take_screenshot(const ToolCall& c) {
  // An empty clock falls back to the system's, which is why this tool's entry asks for
  // kNeedsScreen and not for kNeedsClock.
  auto clock = c.services.clock ? c.services.clock : std::make_shared<support::SystemClock>();
  auto shot = co_await screen::capture_screenshot(c.args, c.services, std::move(clock));
  if (!shot) co_return std::move(shot).take_error();
  co_return std::move(shot->output);
}
Output point_on_screen(const ToolCall& c) {
  // Parsed only to refuse bad arguments with their own error, ahead of the answer that no marker
  // can be shown.
  if (auto request = point::parse_request(c.args); !request) co_return std::move(request).take_error();
  co_return fail("this build cannot show an on-screen marker");
}

// Scripts, system settings and personal data.
Output run_applescript(const ToolCall& c) { return script::run_applescript(c.args, c.services.scripts); }
Output run_jxa(const ToolCall& c) { return script::run_jxa(c.args, c.services.scripts); }
Output notes_create(const ToolCall& c) { return personal::notes_create(c.args, c.services.scripts); }
Output mail_send(const ToolCall& c) { return personal::mail_send(c.args, c.services.scripts); }
Output messages_send(const ToolCall& c) { return personal::messages_send(c.args, c.services.scripts); }
Output system_setting(const ToolCall& c) {
  // Must come before the dereferences below. Both services are required whatever the setting, so a
  // call about the volume is also turned away when only brightness is missing.
  if (lacks_service(c)) co_return not_available(c.tool);
  co_return co_await system::system_setting(c.args, *c.services.settings, *c.services.brightness, c.services.pool,
                                            c.permit);
}
Output calendar_create_event(const ToolCall& c) {
  // Only the time zone is checked here: kNeedsOsascript stands for a program, which
  // has_needed_services leaves out.
  if (lacks_service(c)) co_return not_available(c.tool);
  co_return co_await personal::calendar_create_event(c.args, c.services.scripts, *c.services.time_zone);
}
Output reminders_create(const ToolCall& c) {
  if (lacks_service(c)) co_return not_available(c.tool);
  co_return co_await personal::reminders_create(c.args, c.services.scripts, *c.services.time_zone);
}
Output calendar_list_events(const ToolCall& c) {
  if (lacks_service(c)) co_return not_available(c.tool);
  co_return co_await personal::calendar_list_events(c.args, *c.services.calendar, *c.services.clock,
                                                    *c.services.time_zone, c.services.pool);
}

constexpr std::uint32_t kScripted = kNeedsOsascript;

// The flags of a row must cover every optional service its handler dereferences, or lacks_service
// lets a null pointer through. The count is part of the type: an extra row does not compile, while
// a missing one leaves an entry with an empty name and a null handler. The row order is also the
// order of tool_table and the catalogue.
constexpr std::array<ToolEntry, 28> kTools{{
    {"open_url", Risk::Write, kNeedsNothing, open_url},
    {"open_app", Risk::Write, kNeedsNothing, open_app},
    {"list_directory", Risk::Read, kNeedsNothing, list_directory},
    {"read_text_file", Risk::Read, kNeedsNothing, read_text_file},
    {"write_text_file", Risk::Destructive, kNeedsNothing, write_text_file},
    {"run_shortcut", Risk::Write, kNeedsShortcuts, run_shortcut},
    {"run_applescript", Risk::Destructive, kScripted, run_applescript},
    {"run_jxa", Risk::Destructive, kScripted, run_jxa},
    {"take_screenshot", Risk::Read, kNeedsScreen, take_screenshot},
    {"point_on_screen", Risk::Read, kNeedsNothing, point_on_screen},
    {"read_clipboard", Risk::Read, kNeedsNothing, read_clipboard},
    {"write_clipboard", Risk::Write, kNeedsNothing, write_clipboard},
    {"list_running_apps", Risk::Read, kNeedsWorkspace, list_running_apps},
    {"list_windows", Risk::Read, kNeedsWorkspace, list_windows},
    {"focus_app", Risk::Write, kNeedsWorkspace, focus_app},
    {"quit_app", Risk::Write, kNeedsWorkspace, quit_app},
    {"ui_describe", Risk::Read, kNeedsAccessibility, ui_describe},
    {"ui_click", Risk::Write, kNeedsAccessibility, ui_click},
    {"ui_type", Risk::Write, kNeedsInput, ui_type},
    {"press_keys", Risk::Write, kNeedsInput, press_keys},
    {"system_setting", Risk::Write, kNeedsSettings | kNeedsBrightness, system_setting},
    {"calendar_list_events", Risk::Read, kNeedsCalendar | kNeedsClock | kNeedsTimeZone, calendar_list_events},
    {"calendar_create_event", Risk::Write, kScripted | kNeedsTimeZone, calendar_create_event},
    {"reminders_create", Risk::Write, kScripted | kNeedsTimeZone, reminders_create},
    {"notes_create", Risk::Write, kScripted, notes_create},
    {"mail_send", Risk::Destructive, kScripted, mail_send},
    {"messages_send", Risk::Destructive, kScripted, messages_send},
    {"spotlight_search", Risk::Read, kNeedsNothing, spotlight_search},
}};

// The catalogue's view of the table: names and risks only.
constexpr auto kCatalogue = [] {
  std::array<CatalogueEntry, kTools.size()> names{};
  for (std::size_t i = 0; i < kTools.size(); ++i) names[i] = {kTools[i].name, kTools[i].risk};
  return names;
}();

// True when the tool does not need this service or the service is there. system_setting needs 16 |
// 32 = 48: 48 & 1 is 0, so the screen does not matter, while 48 & 32 is not 0, so `have` decides
// for brightness.
bool present(std::uint32_t needs, std::uint32_t need, bool have) { return (needs & need) == 0 || have; }

// An unknown name counts as lacking nothing. Handlers rely on `c.tool` being the name they are
// listed under; another name would check another tool's needs.
bool lacks_service(const ToolCall& c) {
  const ToolEntry* entry = find_tool(c.tool);
  return entry && !has_needed_services(*entry, c.services);
}

}  // namespace tool_table_entries

std::span<const ToolEntry> tool_table() { return tool_table_entries::kTools; }

// The pointer leads into the constant table, so it stays valid for the whole run and is not the
// caller's to free.
const ToolEntry* find_tool(std::string_view name) {
  // 28 short names: a linear scan is all it takes.
  for (const auto& entry : tool_table_entries::kTools)
    if (entry.name == name) return &entry;
  return nullptr;
}

// A flag with no line here counts as met. That suits the two program flags, but a new service flag
// needs its own line, or its tools would pass with the service empty. calendar_list_events,
// needing 64 | 128 | 256, fails on the last line when only the clock is empty.
bool has_needed_services(const ToolEntry& tool, const Services& s) {
  const std::uint32_t n = tool.needs;
  return tool_table_entries::present(n, kNeedsScreen, s.screen != nullptr) &&
         tool_table_entries::present(n, kNeedsWorkspace, s.workspace != nullptr) &&
         tool_table_entries::present(n, kNeedsInput, s.input != nullptr) &&
         tool_table_entries::present(n, kNeedsAccessibility, s.accessibility != nullptr) &&
         tool_table_entries::present(n, kNeedsSettings, s.settings != nullptr) &&
         tool_table_entries::present(n, kNeedsBrightness, s.brightness != nullptr) &&
         tool_table_entries::present(n, kNeedsCalendar, s.calendar != nullptr) &&
         tool_table_entries::present(n, kNeedsTimeZone, s.time_zone != nullptr) &&
         tool_table_entries::present(n, kNeedsClock, s.clock != nullptr);
}

std::span<const CatalogueEntry> catalogue() { return tool_table_entries::kCatalogue; }

// A name outside the table gives nullopt, not a default risk, so the caller has to decide what an
// unknown tool means.
std::optional<Risk> tool_risk(std::string_view name) {
  if (const auto* entry = find_tool(name)) return entry->risk;
  return std::nullopt;
}

}  // namespace tessik::tools
