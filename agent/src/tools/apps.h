// The application tools: "list_running_apps", "list_windows", "focus_app"
// and "quit_app", over the window manager's view of the applications.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tools/permit.h"
#include "tools/services.h"

namespace tessik::tools::apps {

inline constexpr std::size_t kMostWindows = 200;
inline constexpr std::size_t kLongestAppFilter = 100;

struct AppInfo {
  std::string name;
  std::optional<std::string> bundle_id;  // the desktop entry id, or WM_CLASS
  std::int32_t pid = 0;
  bool frontmost = false;
};

struct NoArgs {};
inline auto json_schema(support::json::Tag<NoArgs>) {
  return support::json::record<NoArgs>("NoArgs", {.array_form = true});
}

struct WindowsArgs {
  std::optional<std::string> app;
};
inline auto json_schema(support::json::Tag<WindowsArgs>) {
  return support::json::record<WindowsArgs>("WindowsArgs", {.array_form = true},
                                            support::json::field("app", &WindowsArgs::app));
}

// The applications, frontmost first, then by lower-cased name (byte order);
// equal names keep the system's order.
std::vector<AppInfo> sort_apps(const std::vector<platform::RunningApp>& apps, std::optional<std::int32_t> front);
std::vector<AppInfo> running_apps(platform::Workspace& workspace);

// The entries whose lower-cased name or bundle id equals the lower-cased
// query, in list order.
std::vector<AppInfo> find_app(const std::vector<AppInfo>& apps, std::string_view query);

// [{"name":…,"bundleId":…,"pid":…,"frontmost":…}, …]
std::string apps_json(const std::vector<AppInfo>& apps);

support::awaitable<Result<std::string>> list_running_apps(const nlohmann::json& args, const Services& services);
support::awaitable<Result<std::string>> list_windows(const nlohmann::json& args, const Services& services);
// These two change something: their work asks the permit as it starts and
// right before the application is activated or asked to quit.
support::awaitable<Result<std::string>> focus_app(const nlohmann::json& args, const Services& services,
                                                  Permit permit = Permit());
support::awaitable<Result<std::string>> quit_app(const nlohmann::json& args, const Services& services,
                                                 Permit permit = Permit());

}  // namespace tessik::tools::apps
