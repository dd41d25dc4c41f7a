// The approval card of a file write: `tool_write_preview`, what a pending
// write_text_file call would do if it ran now, so the card can say it in
// full (the whole path, a file created or one of N bytes replaced) and say
// before Approve when the tool would refuse the call.
#pragma once

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

// "args": the call's arguments, as the tool gets them. Replies {"path",
// "contentBytes", "replacesBytes", "refusal"} (tools/files.h),
// checked against the folders allowed now; a settings file or an allowed
// folder that cannot be read is the refusal, as it would be the call's.
commands::Outcome tool_write_preview_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::tools
