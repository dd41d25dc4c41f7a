// Starting a system program for a tool that only needs to know whether it
// succeeded. Code that starts programs takes the launcher as a template
// parameter (`SystemLauncher` in the product, a fake in tests) and passes it
// down untouched.
#pragma once

#include <chrono>
#include <concepts>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// Starts `program` (an absolute path, or a name looked up on the search
// path) with `arguments`, each passed as it is, never through a shell.
// Succeeds when the program ran and exited with status 0 in time; fails with
// one sentence naming the program otherwise.
template <class L>
concept Launcher = requires(L& launcher, std::string program, std::vector<std::string> arguments) {
  { launcher.launch(std::move(program), std::move(arguments)) } -> std::same_as<support::awaitable<Status>>;
};

// How long a launched program may run.
inline constexpr std::chrono::milliseconds launch_time_limit = std::chrono::seconds(60);

// Standard input and output go to the null device; standard error is kept
// for the failure sentence. The child is killed when the time limit passes or
// the caller stops waiting:
//   "could not start {program}: {system error}"
//   "{program} timed out"
//   "{program} failed: {system error}"             (the child could not be watched)
//   "{program} exited with {status}: {stderr}"     (trimmed, first 300 characters)
// where the status reads "exit status: 1" or "signal: 9 (SIGKILL)".
support::awaitable<Status> launch_program(std::string program, std::vector<std::string> arguments,
                                          std::chrono::milliseconds time_limit = launch_time_limit);

// The product's launcher: no state, any number may be used at once.
struct SystemLauncher {
  support::awaitable<Status> launch(std::string program, std::vector<std::string> arguments) const {
    return launch_program(std::move(program), std::move(arguments));
  }
};

static_assert(Launcher<SystemLauncher>);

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
template <Launcher L>
support::awaitable<Result<std::string>> open_url(L& launcher, const nlohmann::json& arguments) {
  auto url = url_argument(arguments);
  if (!url) co_return std::move(url).take_error();
  // Named vectors: GCC 12 mishandles a braced list passed to a coroutine.
  std::vector<std::string> program_args{*url};
  if (auto opened = co_await launcher.launch(std::string(kOpenProgram), std::move(program_args)); !opened)
    co_return std::move(opened).take_error();
  co_return "Opened " + *url;
}

// "open_app": the application's desktop entry, started with `gio launch`
// (which also brings a running one forward): "Opened {name}".
template <Launcher L>
support::awaitable<Result<std::string>> open_app(L& launcher, const nlohmann::json& arguments,
                                                 const std::vector<std::filesystem::path>& folders) {
  auto found = app_argument(arguments, folders);
  if (!found) co_return std::move(found).take_error();
  std::vector<std::string> program_args{"launch", found->entry.string()};
  if (auto opened = co_await launcher.launch(std::string(kLaunchProgram), std::move(program_args)); !opened)
    co_return std::move(opened).take_error();
  co_return "Opened " + found->name;
}

// "run_shortcut": the Shortcuts program as the tool has it; a computer
// without it answers with the launcher's "could not start" sentence.
template <Launcher L>
support::awaitable<Result<std::string>> run_shortcut(L& launcher, const nlohmann::json& arguments) {
  auto name = shortcut_argument(arguments);
  if (!name) co_return std::move(name).take_error();
  std::vector<std::string> program_args{"run", *name};
  if (auto ran = co_await launcher.launch(std::string(kShortcutsProgram), std::move(program_args)); !ran)
    co_return std::move(ran).take_error();
  co_return "Ran shortcut " + *name;
}

}  // namespace tessik::tools::launch
