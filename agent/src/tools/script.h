// The script tools, run_applescript and run_jxa, and the runner they share
// with the system settings and personal data tools: "/usr/bin/osascript"
// reads the program from standard input ("-") and gets the values as the run
// handler's arguments, so no value is ever pasted into script text and no
// shell is involved.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"

namespace tessik::tools::script {

inline constexpr std::size_t kMaxScriptChars = 20'000;
inline constexpr std::size_t kMaxPurposeChars = 200;
// Characters of a script's output returned, and of its error explained.
inline constexpr std::size_t kMaxOutputChars = 64'000;
inline constexpr std::size_t kMaxFailureChars = 1'000;

// Where the script interpreter is and how long one run may take, written to
// standard input included.
struct ScriptOptions {
  std::string program = "/usr/bin/osascript";
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
};

struct ScriptArgs {
  std::string script;
  std::string purpose;
};
inline auto json_schema(support::json::Tag<ScriptArgs>) {
  namespace json = support::json;
  return json::record<ScriptArgs>("ScriptArgs", {.array_form = true}, json::field("script", &ScriptArgs::script),
                                  json::field("purpose", &ScriptArgs::purpose));
}

// Reads the record, checks "purpose" (1 to 200 characters after trimming)
// and then "script" (1 to 20,000), and returns the trimmed script.
Result<std::string> parse_script_args(const nlohmann::json& args);

// Runs `script` with `arguments`; AppleScript, or JavaScript for Automation
// ("-l JavaScript") when `javascript`. Gives standard output, decoded with
// U+FFFD for bad bytes, trailing line feeds removed, cut to 64,000
// characters with a note; a run that does not exit with 0 gives
// `describe_failure` of its standard error. Other failures:
//   "script or arguments contain a NUL byte"      (nothing is started)
//   "could not start osascript: {}"
//   "could not send script to osascript: {}"
//   "script timed out after {} seconds"           (the child is killed)
//   "osascript failed: {}"
// The child is killed, and nothing is left running, when the caller stops
// waiting.
support::awaitable<Result<std::string>> run_osascript(const ScriptOptions& options, std::string script,
                                                      std::vector<std::string> arguments, bool javascript);

// The output, or "(script finished with no output)" for an empty one.
std::string finish(std::string output);

// A failed run's standard error as one sentence: the Automation-permission
// sentences for "(-1743)" and "(-1744)", else the trimmed text cut to 1,000
// characters, else "script failed without an error message".
std::string describe_failure(std::string_view error_output);

// The two tools. The arguments are borrowed until the call completes.
support::awaitable<Result<std::string>> run_applescript(const nlohmann::json& args, const ScriptOptions& options);
support::awaitable<Result<std::string>> run_jxa(const nlohmann::json& args, const ScriptOptions& options);

}  // namespace tessik::tools::script
