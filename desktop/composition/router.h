// Where every call of a page arrives: the calling window's permission set is
// checked first, then the call goes to the shell's own command or to the
// core's dispatcher. It sits at the top, beside the command table.
#pragma once

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::composition {

// `call.window` is the label of the window whose page sent the call, as the
// shell knows it (never as the page claims it).
void handle_call(App& app, commands::Invocation call, commands::Reply reply);

}  // namespace tessik::desktop::composition
