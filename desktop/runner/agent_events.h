// What the agent loop reports, as the pages see it: each event becomes one
// activity entry, or (a screenshot the loop uploaded) one "screen:captured".
#pragma once

#include "agent/agent_event.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::runner {

void on_agent_event(App& app, const agent::AgentEvent& event);

}  // namespace tessik::desktop::runner
