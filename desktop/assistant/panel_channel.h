// The mailbox between the assistant panel and the main window: commands go
// from the panel to the main window through a bounded queue, and the main
// window's activity summary goes the other way. Two independent locks, each
// held only while the queue or the summary is read or changed.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "desktop/assistant/panel_command.h"
#include "support/result.h"

namespace tessik::desktop::assistant {

inline constexpr std::size_t kMaxQueued = 32;
inline constexpr std::size_t kMaxSendChars = 4000;
inline constexpr std::size_t kMaxSummaryBytes = 16384;

struct PanelChannel {
  std::mutex commands_mutex;
  std::deque<PanelCommand> commands;
  std::mutex summary_mutex;
  std::optional<nlohmann::json> summary;
};

// Queues a command, a send's text trimmed. Errors: "Type between 1 and 4000
// characters.", "Tessik is busy; try again in a moment." (32 queued).
Status queue_command(PanelChannel& channel, PanelCommand command);

// Every queued command, oldest first; the queue is then empty.
std::vector<PanelCommand> take_commands(PanelChannel& channel);

// Replaces the summary (null included). Error: "activity summary too large
// ({} bytes)" with the new value's size as compact JSON; the old one stays.
Status set_summary(PanelChannel& channel, nlohmann::json summary);

// The stored summary; null before any was stored.
nlohmann::json summary(PanelChannel& channel);

}  // namespace tessik::desktop::assistant
