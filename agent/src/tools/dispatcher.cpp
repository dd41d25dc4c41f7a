#include "tools/dispatcher.h"

#include "support/text.h"
#include "tools/catalogue.h"
#include "tools/clipboard.h"
#include "tools/files.h"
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
  if (tool == "read_clipboard") co_return co_await clipboard::read_clipboard(args, *services.clipboard);
  if (tool == "write_clipboard") co_return co_await clipboard::write_clipboard(args, *services.clipboard);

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

  // Applications, windows, accessibility, input, screen capture and pointing
  // come with their own families.
  co_return not_available(tool);
}

}  // namespace tessik::tools
