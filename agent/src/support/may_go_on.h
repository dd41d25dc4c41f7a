// Whether work that can be stopped while it runs may take its next step:
// nothing to go on, or why it must stop. Typing asks it between keys, the
// blocking tools before each step that cannot be undone, dictation before
// each key it types; whoever can stop the work (the kill switch, the
// person's interrupt, a cancelled dictation) answers it.
#pragma once

#include <functional>

#include "support/result.h"

namespace tessik::support {

using MayGoOn = std::function<Status()>;

// What `may_go_on` says; an empty one never stops the work.
inline Status ask(const MayGoOn& may_go_on) { return may_go_on ? may_go_on() : Status{}; }

}  // namespace tessik::support
