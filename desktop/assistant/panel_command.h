// A command that the assistant panel queues for the main window: a tagged
// record whose "kind" names the variant ("send" carries "text", "open"
// carries "target"). Written with "kind" first and only the variant's own
// key; read with the keys in any order, ignoring keys that the variant does
// not have.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "support/json_record.h"

namespace tessik::desktop::assistant {

enum class PanelKind { Send, Cancel, StopSpeaking, KillSwitch, Open, Look, Teach };

inline auto json_schema(support::json::Tag<PanelKind>) {
  return support::json::enumeration<PanelKind>("PanelKind", {{"send", PanelKind::Send},
                                                             {"cancel", PanelKind::Cancel},
                                                             {"stop-speaking", PanelKind::StopSpeaking},
                                                             {"kill-switch", PanelKind::KillSwitch},
                                                             {"open", PanelKind::Open},
                                                             {"look", PanelKind::Look},
                                                             {"teach", PanelKind::Teach}});
}

enum class OpenTarget { Chat, Settings };

inline auto json_schema(support::json::Tag<OpenTarget>) {
  return support::json::enumeration<OpenTarget>("OpenTarget",
                                                {{"chat", OpenTarget::Chat}, {"settings", OpenTarget::Settings}});
}

struct PanelCommand {
  PanelKind kind = PanelKind::Cancel;
  std::string text;                      // Send only
  OpenTarget target = OpenTarget::Chat;  // Open only

  bool operator==(const PanelCommand&) const = default;
};

nlohmann::ordered_json to_json(const PanelCommand& command);

// Refuses a missing or unknown "kind", a missing "text" or "target", a
// repeated key, and a value of the wrong type.
support::json::Check json_read(const support::json::Node& node, PanelCommand& out);

}  // namespace tessik::desktop::assistant
