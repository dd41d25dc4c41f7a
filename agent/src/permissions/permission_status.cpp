/*
 * Turns one permission status into ordered JSON, using the names from the enumerations' schemas.
 */
#include "permissions/permission_status.h"

namespace tessik::permissions {

nlohmann::ordered_json to_json(const PermissionStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = support::json::variant_name(status.kind);
  out["state"] = support::json::variant_name(status.state);
  // The key is written even without a detail, as null.
  out["detail"] = status.detail ? nlohmann::ordered_json(*status.detail) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace tessik::permissions
