#include "tools/dispatcher.h"

#include "support/text.h"
#include "tools/catalogue.h"
#include "tools/clipboard.h"
#include "tools/files.h"
#include "tools/search.h"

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

  // Applications, windows, accessibility, input, screen capture and pointing,
  // scripts, system settings and personal data come with their own families.
  co_return not_available(tool);
}

}  // namespace tessik::tools
