// The tools that start a system program and only need to know whether it
// succeeded: open_url, open_app and run_shortcut, through the launcher the
// caller hands them.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/launcher.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"

namespace tessik::tools::launch {

struct UrlArgs {
  std::string url;
};
inline auto json_schema(support::json::Tag<UrlArgs>) {
  return support::json::record<UrlArgs>("UrlArgs", {.array_form = true}, support::json::field("url", &UrlArgs::url));
}

// The arguments of the tools that name an application or a shortcut.
struct NameArgs {
  std::string name;
};
inline auto json_schema(support::json::Tag<NameArgs>) {
  return support::json::record<NameArgs>("NameArgs", {.array_form = true},
                                         support::json::field("name", &NameArgs::name));
}

// The "name" argument of focus_app and quit_app, trimmed: 1 to 100
// characters, no NUL.
Result<std::string> app_name(const nlohmann::json& arguments);

// The programs the tools start, by absolute path.
inline constexpr std::string_view kOpenProgram = "/usr/bin/xdg-open";
inline constexpr std::string_view kLaunchProgram = "/usr/bin/gio";
inline constexpr std::string_view kShortcutsProgram = "/usr/bin/shortcuts";

// The checked URL in its normalised form.
Result<std::string> url_argument(const nlohmann::json& arguments);
// The desktop entry file of the application named by the arguments (its
// name or id): the trimmed name and the file.
struct FoundApp {
  std::string name;
  std::filesystem::path entry;
};
Result<FoundApp> app_argument(const nlohmann::json& arguments, const std::vector<std::filesystem::path>& folders);
// The checked shortcut name.
Result<std::string> shortcut_argument(const nlohmann::json& arguments);

// "open_url": the default browser through xdg-open: "Opened {url}".
support::awaitable<Result<std::string>> open_url(platform::Launcher& launcher, const nlohmann::json& arguments);

// "open_app": the application's desktop entry, started with `gio launch`
// (which also brings a running one forward): "Opened {name}".
support::awaitable<Result<std::string>> open_app(platform::Launcher& launcher, const nlohmann::json& arguments,
                                                 const std::vector<std::filesystem::path>& folders);

// "run_shortcut": the Shortcuts program as the tool has it; a computer
// without it answers with the launcher's "could not start" sentence.
support::awaitable<Result<std::string>> run_shortcut(platform::Launcher& launcher, const nlohmann::json& arguments);

}  // namespace tessik::tools::launch
