#include "desktop/state/activity.h"

#include <chrono>

namespace tessik::desktop::state {

nlohmann::ordered_json to_json(const Activity& activity) {
  nlohmann::ordered_json out;
  out["atMs"] = activity.at_ms;
  out["kind"] = activity.kind;
  out["tool"] = activity.tool ? nlohmann::ordered_json(*activity.tool) : nlohmann::ordered_json(nullptr);
  out["ok"] = activity.ok ? nlohmann::ordered_json(*activity.ok) : nlohmann::ordered_json(nullptr);
  out["detail"] = activity.detail;
  return out;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace tessik::desktop::state
