/*
 * Writes an activity entry as JSON; the ordered type keeps keys as inserted, so the order of
 * assignments is the output's order.
 */
#include "desktop/state/activity.h"

namespace tessik::desktop::state {

nlohmann::ordered_json to_json(const Activity& activity) {
  nlohmann::ordered_json out;
  out["atMs"] = activity.at_ms;
  out["kind"] = activity.kind;
  out["tool"] = activity.tool ? nlohmann::ordered_json(*activity.tool) : nlohmann::ordered_json(nullptr);
  // An outcome of false stays false; null means none was recorded.
  out["ok"] = activity.ok ? nlohmann::ordered_json(*activity.ok) : nlohmann::ordered_json(nullptr);
  out["detail"] = activity.detail;
  return out;
}

}  // namespace tessik::desktop::state
