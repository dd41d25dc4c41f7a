// Why an on-screen pointer marker went away.
#pragma once

#include <string_view>

#include "support/json_record.h"

namespace tessik::pointer {

// Names the causes for which a marker leaves the screen, with their text forms for JSON. Within
// the pointer service, expiry gives Timeout, a newer marker Replaced and the end of the actor
// KillSwitch; a caller that clears the marker passes its own reason, which reaches the sink
// unchanged.
enum class ClearReason { Escape, Timeout, KillSwitch, DisplayChanged, Replaced, Dismissed };

// The one table behind the texts; a reason added to the enum needs its own pair here.
inline auto json_schema(support::json::Tag<ClearReason>) {
  return support::json::enumeration<ClearReason>("ClearReason", {{"escape", ClearReason::Escape},
                                                                 {"timeout", ClearReason::Timeout},
                                                                 {"kill_switch", ClearReason::KillSwitch},
                                                                 {"display_changed", ClearReason::DisplayChanged},
                                                                 {"replaced", ClearReason::Replaced},
                                                                 {"dismissed", ClearReason::Dismissed}});
}

// "escape", "timeout", "kill_switch", "display_changed", "replaced", "dismissed".
inline std::string_view json_name(ClearReason reason) { return support::json::variant_name(reason); }

}  // namespace tessik::pointer
