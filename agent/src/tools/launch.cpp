/*
 * Turns a tool's JSON arguments into a checked program argument list and starts the program
 * through the launcher. Each coroutine runs its argument function first and returns that error
 * before anything is launched; the success sentence is built only once the launcher has reported
 * no error. Parsing and checking stay in plain functions that need no launcher.
 */
#include "tools/launch.h"

#include "platform/desktop_entries.h"
#include "policy/launch_checks.h"
#include "tools/arguments.h"

namespace tessik::tools::launch {

Result<std::string> app_name(const nlohmann::json& arguments) {
  const auto args = TESSIK_TRY(parse<NameArgs>(arguments));
  return bounded("name", args.name, 100);
}

Result<std::string> url_argument(const nlohmann::json& arguments) {
  const auto args = TESSIK_TRY(parse<UrlArgs>(arguments));
  const auto url = TESSIK_TRY(policy::validate_url(args.url));
  // Hands on the parsed URL's own text, not the caller's spelling, so the form that passed the
  // check is the one opened.
  return std::string(url.buffer());
}

Result<FoundApp> app_argument(const nlohmann::json& arguments, const std::vector<std::filesystem::path>& folders) {
  const auto args = TESSIK_TRY(parse<NameArgs>(arguments));
  auto name = TESSIK_TRY(policy::validate_app_name(args.name));
  const auto entries = platform::read_desktop_entries(folders);
  const auto* entry = platform::entry_named(entries, name);
  if (!entry) return fail("no application named \"{}\" is installed", name);
  // The path is copied out because `entries` ends with this function; `name` is moved only here,
  // after the lookup and the error sentence have used it.
  return FoundApp{std::move(name), entry->path};
}

Result<std::string> shortcut_argument(const nlohmann::json& arguments) {
  const auto args = TESSIK_TRY(parse<NameArgs>(arguments));
  return policy::validate_shortcut_name(args.name);
}

support::awaitable<Result<std::string>> open_url(platform::Launcher& launcher, const nlohmann::json& arguments) {
  auto url = url_argument(arguments);
  if (!url) co_return std::move(url).take_error();
  // Named vectors: GCC 12 mishandles a braced list passed to a coroutine.
  std::vector<std::string> program_args{*url};
  // The list holds its own copy of the URL, since it is moved away here and the sentence below
  // still needs the text.
  if (auto opened = co_await launcher.launch(std::string(kOpenProgram), std::move(program_args)); !opened)
    co_return std::move(opened).take_error();
  co_return "Opened " + *url;
}

support::awaitable<Result<std::string>> open_app(platform::Launcher& launcher, const nlohmann::json& arguments,
                                                 const std::vector<std::filesystem::path>& folders) {
  auto found = app_argument(arguments, folders);
  if (!found) co_return std::move(found).take_error();
  // gio gets the entry's file path, not the name: `app_argument` has already settled which
  // application is meant.
  std::vector<std::string> program_args{"launch", found->entry.string()};
  if (auto opened = co_await launcher.launch(std::string(kLaunchProgram), std::move(program_args)); !opened)
    co_return std::move(opened).take_error();
  co_return "Opened " + found->name;
}

support::awaitable<Result<std::string>> run_shortcut(platform::Launcher& launcher, const nlohmann::json& arguments) {
  auto name = shortcut_argument(arguments);
  if (!name) co_return std::move(name).take_error();
  std::vector<std::string> program_args{"run", *name};
  if (auto ran = co_await launcher.launch(std::string(kShortcutsProgram), std::move(program_args)); !ran)
    co_return std::move(ran).take_error();
  co_return "Ran shortcut " + *name;
}

}  // namespace tessik::tools::launch
