/*
 * Reads and changes Mac settings by starting child programs: fixed AppleScripts through
 * script::run_osascript for volume and dark mode, and the launch function for the Do Not Disturb
 * shortcuts and display sleep. The methods that change something call go_ahead right before
 * starting the program that does it, and a refusal is returned as the result; the two reads do not
 * ask. The options are filled in by the constructor and just read afterwards. The script runs
 * borrow them, so the object must outlive the awaitables it hands out.
 */
#include "tools/scripted_settings.h"

#include "platform/launcher.h"
#include "support/process.h"
#include "support/text.h"

namespace tessik::tools::system {

namespace {

constexpr std::size_t kQuotedErrorChars = 300;
// The listing is searched for a name, so much more of it is kept than of the error text, of which
// at most 300 characters are quoted.
constexpr std::size_t kKeptListingBytes = 4 * 1024 * 1024;
constexpr std::size_t kKeptErrorBytes = 64 * 1024;

// One fixed script with its arguments; named objects handed on by move,
// since GCC 12 destroys a braced-list argument of a coroutine twice.
support::awaitable<Result<std::string>> run_fixed(const script::ScriptOptions& options, std::string_view text,
                                                  std::vector<std::string> arguments) {
  // This is a plain function, not a coroutine. The script and arguments are moved into
  // run_osascript's own parameters, so these locals may end before the run does; the options stay
  // a reference.
  std::string script(text);
  return script::run_osascript(options, std::move(script), std::move(arguments), false);
}

}  // namespace

ScriptedSettings::ScriptedSettings(ScriptedSettingsOptions options) : options_(std::move(options)) {
  // Calling an empty std::function throws, so the default is put in here once and the methods can
  // call launch without a check.
  if (!options_.launch) {
    options_.launch = [](std::string program, std::vector<std::string> arguments) {
      return platform::launch_program(std::move(program), std::move(arguments));
    };
  }
}

support::awaitable<Result<std::string>> ScriptedSettings::read_volume() {
  return run_fixed(options_.script, kReadVolumeScript, {});
}

support::awaitable<Result<std::string>> ScriptedSettings::set_volume(std::uint8_t level, support::MayGoOn go_ahead) {
  if (auto allowed = go_ahead(); !allowed) co_return std::move(allowed).take_error();
  // The integer becomes decimal text, 40 giving "40", and the script turns it back into a number.
  // The script then reads the volume again, so the caller gets the level macOS reports after the
  // change.
  std::vector<std::string> arguments{std::to_string(level)};
  co_return co_await run_fixed(options_.script, kSetVolumeScript, std::move(arguments));
}

support::awaitable<Result<bool>> ScriptedSettings::read_dark_mode() {
  auto output = co_await run_fixed(options_.script, kReadDarkModeScript, {});
  if (!output) co_return std::move(output).take_error();
  // The exact comparison works because run_osascript has removed the trailing line feed: "true\n"
  // arrives as "true". Other output, an empty one included, counts as off.
  co_return *output == "true";
}

support::awaitable<Status> ScriptedSettings::set_dark_mode(bool on, support::MayGoOn go_ahead) {
  if (auto allowed = go_ahead(); !allowed) co_return allowed;
  // The script compares its argument with the text "true", so these spellings must match it.
  std::vector<std::string> arguments{on ? "true" : "false"};
  auto output = co_await run_fixed(options_.script, kSetDarkModeScript, std::move(arguments));
  if (!output) co_return std::move(output).take_error();
  co_return Status{};
}

support::awaitable<Status> ScriptedSettings::set_do_not_disturb(bool on, support::MayGoOn go_ahead) {
  const std::string name(on ? kDoNotDisturbOnShortcut : kDoNotDisturbOffShortcut);
  // Only the shortcut about to be run is looked up, so a missing "Off" shortcut is first reported
  // when turning off.
  auto listed = co_await ensure_shortcut_exists(options_.shortcuts, name, options_.list_time_limit);
  if (!listed) co_return std::move(listed).take_error();
  // Asked after the listing, which may take up to list_time_limit, so that permission withdrawn in
  // the meantime still prevents the launch.
  if (auto allowed = go_ahead(); !allowed) co_return allowed;
  std::vector<std::string> arguments{"run", name};
  co_return co_await options_.launch(options_.shortcuts, std::move(arguments));
}

support::awaitable<Status> ScriptedSettings::sleep_display(support::MayGoOn go_ahead) {
  if (auto allowed = go_ahead(); !allowed) co_return allowed;
  std::vector<std::string> arguments{"displaysleepnow"};
  co_return co_await options_.launch(options_.pmset, std::move(arguments));
}

bool shortcut_listed(std::string_view listing, std::string_view name) {
  std::size_t start = 0;
  while (start <= listing.size() && !listing.empty()) {
    // Without a further line feed, find gives npos and min turns it into the listing's end. For
    // "A\nB" the lines are [0, 1) and [2, 3); then start is 4, past the size of 3, and the loop
    // ends before substr could throw.
    const std::size_t end = std::min(listing.find('\n', start), listing.size());
    if (support::trim_unicode(listing.substr(start, end - start)) == name) return true;
    start = end + 1;
  }
  return false;
}

std::string missing_shortcut_message(std::string_view name) {
  return fmt::format(
      "macOS has no API for Do Not Disturb, so Tessik runs a Shortcut. Create two Shortcuts in the Shortcuts app "
      "named exactly \"{}\" and \"{}\", each with a single \"Set Focus\" action (Do Not Disturb, turn On / Off), "
      "then retry. Missing: \"{}\".",
      kDoNotDisturbOnShortcut, kDoNotDisturbOffShortcut, name);
}

support::awaitable<Status> ensure_shortcut_exists(std::string program, std::string name,
                                                  std::chrono::milliseconds time_limit) {
  support::ProcessSpec spec;
  spec.program = std::move(program);
  spec.arguments = {"list"};
  spec.output_limit = kKeptListingBytes;
  spec.error_limit = kKeptErrorBytes;
  spec.time_limit = time_limit;
  const auto result = co_await support::run_process(std::move(spec));
  if (const auto* error = std::get_if<support::ProcessError>(&result)) {
    switch (error->failure) {
      case support::ProcessFailure::Start:
        co_return fail("could not start shortcuts: {}", error->detail);
      case support::ProcessFailure::TimedOut:
        co_return fail("shortcuts list timed out");
      // Both failures get the same sentence; the detail tells them apart.
      case support::ProcessFailure::Input:
      case support::ProcessFailure::Wait:
        co_return fail("shortcuts list failed: {}", error->detail);
    }
  }
  const auto& finished = std::get<support::ProcessOutput>(result);
  if (!finished.status.success()) {
    const std::string decoded = support::decode_utf8_lossy(finished.error);
    co_return fail("shortcuts list failed: {}", support::take_chars(support::trim_unicode(decoded), kQuotedErrorChars));
  }
  // Reached only after a successful exit, so a failed listing is not mistaken for a missing
  // shortcut.
  if (shortcut_listed(support::decode_utf8_lossy(finished.output), name)) co_return Status{};
  co_return Error{missing_shortcut_message(name)};
}

}  // namespace tessik::tools::system
