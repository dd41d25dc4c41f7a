#include "tools/dispatcher.h"

#include "pointer/pointer_service.h"
#include "support/text.h"
#include "tools/accessibility.h"
#include "tools/apps.h"
#include "tools/catalogue.h"
#include "tools/clipboard.h"
#include "tools/files.h"
#include "tools/input.h"
#include "tools/launch.h"
#include "tools/point.h"
#include "tools/screen.h"
#include "tools/search.h"
// Scripts, system settings and personal data.
#include "platform/calendar_store.h"
#include "platform/time_zone.h"
#include "support/time.h"
#include "tools/calendar_listing.h"
#include "tools/notes_mail_messages.h"
#include "tools/personal_data.h"
#include "tools/script.h"
#include "tools/system_setting.h"

namespace tessik::tools {

namespace {

constexpr std::size_t kShownNameChars = 60;

}  // namespace

Error unsupported_tool(std::string_view tool) {
  return fail("this Mac does not support the tool \"{}\"", support::take_chars(tool, kShownNameChars));
}

Error not_available(std::string_view tool) {
  return fail("the tool \"{}\" is not available on this computer yet", support::take_chars(tool, kShownNameChars));
}

support::awaitable<Result<std::string>> execute_without_launcher(const policy::Policy& folders,
                                                                 const Services& services, const std::string& tool,
                                                                 const nlohmann::json& args) {
  if (!tool_risk(tool)) co_return unsupported_tool(tool);

  // The file tools are short and bounded (one folder, one file of at most
  // 1,000,000 bytes), so they run right here on the calling task.
  if (tool == "list_directory") co_return files::list_directory(args, folders);
  if (tool == "read_text_file") co_return files::read_text_file(args, folders);
  if (tool == "write_text_file") co_return files::write_text_file(args, folders);
  if (tool == "spotlight_search") co_return co_await files::spotlight_search(args, folders, services.pool);
  if (tool == "read_clipboard") co_return co_await clipboard::read_clipboard(args, *services.clipboard, services.pool);
  if (tool == "write_clipboard")
    co_return co_await clipboard::write_clipboard(args, *services.clipboard, services.pool);

  if (tool == "ui_describe") co_return co_await accessibility::ui_describe(args, services);
  if (tool == "ui_click") co_return co_await accessibility::ui_click(args, services);
  if (tool == "ui_type") co_return co_await input::ui_type(args, services);
  if (tool == "press_keys") co_return co_await input::press_keys(args, services);
  if (tool == "list_running_apps") co_return co_await apps::list_running_apps(args, services);
  if (tool == "list_windows") co_return co_await apps::list_windows(args, services);
  if (tool == "focus_app") co_return co_await apps::focus_app(args, services);
  if (tool == "quit_app") co_return co_await apps::quit_app(args, services);
  // The runtime runs these two itself; reaching here, the screenshot loses
  // its geometry and no marker can be shown.
  if (tool == "take_screenshot") {
    auto shot = co_await screen::capture_screenshot(args, services, std::make_shared<support::SystemClock>());
    if (!shot) co_return std::move(shot).take_error();
    co_return std::move(shot->output);
  }
  if (tool == "point_on_screen") {
    if (auto request = point::parse_request(args); !request) co_return std::move(request).take_error();
    co_return fail("this build cannot show an on-screen marker");
  }

  // Scripts, system settings and personal data.
  if (tool == "run_applescript") co_return co_await script::run_applescript(args, services.scripts);
  if (tool == "run_jxa") co_return co_await script::run_jxa(args, services.scripts);
  if (tool == "notes_create") co_return co_await personal::notes_create(args, services.scripts);
  if (tool == "mail_send") co_return co_await personal::mail_send(args, services.scripts);
  if (tool == "messages_send") co_return co_await personal::messages_send(args, services.scripts);
  if (tool == "system_setting") {
    if (!services.settings || !services.brightness) co_return not_available(tool);
    co_return co_await system::system_setting(args, *services.settings, *services.brightness, services.pool);
  }
  if (tool == "calendar_create_event" || tool == "reminders_create" || tool == "calendar_list_events") {
    if (!services.time_zone || (tool == "calendar_list_events" && (!services.calendar || !services.clock)))
      co_return not_available(tool);
    if (tool == "calendar_create_event")
      co_return co_await personal::calendar_create_event(args, services.scripts, *services.time_zone);
    if (tool == "reminders_create")
      co_return co_await personal::reminders_create(args, services.scripts, *services.time_zone);
    co_return co_await personal::calendar_list_events(args, *services.calendar, *services.clock, *services.time_zone,
                                                      services.pool);
  }
  co_return not_available(tool);
}

support::awaitable<Result<std::string>> execute(platform::Launcher& launcher, const policy::Policy& folders,
                                                const Services& services, const std::string& tool,
                                                const nlohmann::json& args) {
  if (tool == "open_url") return launch::open_url(launcher, args);
  if (tool == "open_app") return launch::open_app(launcher, args, services.application_folders);
  if (tool == "run_shortcut") return launch::run_shortcut(launcher, args);
  return execute_without_launcher(folders, services, tool, args);
}

}  // namespace tessik::tools
