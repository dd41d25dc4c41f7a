#include "desktop/tools/write_preview_command.h"

#include "desktop/tools/folder_policy.h"
#include "tools/files.h"

namespace tessik::desktop::tools {

commands::Outcome tool_write_preview_command(App& app, const commands::Invocation& call) {
  const auto args = TESSIK_TRY(call.arg<nlohmann::json>("args"));
  const auto folders = folder_policy(app);
  // Without the folders the call itself would end there, before the tool.
  const auto nothing_allowed = tessik::policy::Policy::create({});
  auto preview = tessik::tools::files::preview_write(args, folders ? *folders : *nothing_allowed);
  if (!folders) preview.refusal = folders.error();
  return tessik::tools::files::to_json(preview);
}

}  // namespace tessik::desktop::tools
