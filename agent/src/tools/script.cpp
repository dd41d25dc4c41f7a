/*
 * Runs a script in a child osascript process and turns the outcome into one text or one error. A
 * tool call passes through run_tool: parse_script_args, then run_osascript, then finish. Callers
 * with a script of their own enter at run_osascript and get the bare output, which can be an empty
 * string. An error from parsing or running goes back unchanged and skips finish. No state is kept
 * between calls.
 */
#include "tools/script.h"

#include "support/process.h"
#include "support/text.h"
#include "tools/arguments.h"

namespace tessik::tools::script {

namespace {

// Bytes kept of each output stream. 64,000 characters take at most 256,000
// bytes; the rest is kept up to a bound so the count of cut characters stays
// exact for any output a script reasonably prints, and a runaway script
// cannot make us hold more.
constexpr std::size_t kKeptOutputBytes = 8 * 1024 * 1024;
constexpr std::size_t kKeptErrorBytes = 1024 * 1024;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The decoded text with what was dropped beyond the kept bytes counted as
// one character per byte, so the truncation note never claims too little.
std::string cut_output(const std::string& kept, std::size_t total_bytes, std::size_t max_chars) {
  std::string text = support::decode_utf8_lossy(kept);
  const std::size_t dropped = total_bytes - kept.size();
  if (dropped == 0) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return truncate_chars(text, max_chars);
  }
  std::string out(support::take_chars(text, max_chars));
  // The subtraction cannot wrap: bytes are dropped only once 8 MiB are kept, and those decode to
  // at least 2,097,152 characters, far above the 64,000 allowed. With 8,388,608 ASCII bytes kept
  // and 100 dropped, the note says 8,388,608 - 64,000 + 100 = 8,324,708.
  out += fmt::format("\n\u2026 [truncated {} characters]", support::count_chars(text) - max_chars + dropped);
  return out;
}

support::awaitable<Result<std::string>> run_tool(const nlohmann::json& args, const ScriptOptions& options,
                                                 bool javascript) {
  auto script = parse_script_args(args);
  if (!script) co_return std::move(script).take_error();
  auto output = co_await run_osascript(options, std::move(*script), {}, javascript);
  if (!output) co_return std::move(output).take_error();
  co_return finish(std::move(*output));
}

}  // namespace

Result<std::string> parse_script_args(const nlohmann::json& args) {
  const auto parsed = TESSIK_TRY(parse<ScriptArgs>(args));
  // Checked for its length and then left behind: the purpose is not passed on to the interpreter.
  TESSIK_TRY(bounded("purpose", parsed.purpose, kMaxPurposeChars));
  return bounded("script", parsed.script, kMaxScriptChars);
}

support::awaitable<Result<std::string>> run_osascript(const ScriptOptions& options, std::string script,
                                                      std::vector<std::string> arguments, bool javascript) {
  // Program arguments are C strings that end at the first NUL, so a value holding one would reach
  // the script cut short.
  if (has_nul(script)) co_return fail("script or arguments contain a NUL byte");
  for (const auto& argument : arguments)
    if (has_nul(argument)) co_return fail("script or arguments contain a NUL byte");

  support::ProcessSpec spec;
  spec.program = options.program;
  if (javascript) spec.arguments = {"-l", "JavaScript"};
  // The order matters: the language option has to precede "-", because what follows "-" goes to
  // the run handler. AppleScript with the one value "40" gives the list "-", "40".
  spec.arguments.push_back("-");
  for (auto& argument : arguments) spec.arguments.push_back(std::move(argument));
  spec.input = std::move(script);
  spec.output_limit = kKeptOutputBytes;
  spec.error_limit = kKeptErrorBytes;
  spec.time_limit = options.time_limit;
  const auto result = co_await support::run_process(std::move(spec));

  // The listed failures all return here, so std::get below finds a ProcessOutput. A new
  // ProcessFailure value needs its own case, or std::get would throw.
  if (const auto* error = std::get_if<support::ProcessError>(&result)) {
    switch (error->failure) {
      case support::ProcessFailure::Start:
        co_return fail("could not start osascript: {}", error->detail);
      case support::ProcessFailure::Input:
        co_return fail("could not send script to osascript: {}", error->detail);
      case support::ProcessFailure::TimedOut:
        // The cast drops fractions: a limit of 1,500 ms is reported as 1 seconds.
        co_return fail("script timed out after {} seconds",
                       std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count());
      case support::ProcessFailure::Wait:
        co_return fail("osascript failed: {}", error->detail);
    }
  }
  const auto& finished = std::get<support::ProcessOutput>(result);
  // The script's own error text may hold braces, so it goes into Error as it is and not through
  // fail, which takes a format string.
  if (!finished.status.success()) co_return Error{describe_failure(support::decode_utf8_lossy(finished.error))};
  co_return cut_output(finished.output, finished.output_total, kMaxOutputChars);
}

std::string finish(std::string output) {
  // A script that prints just line feeds ends up here too, since cut_output has already removed
  // them.
  if (output.empty()) return "(script finished with no output)";
  return output;
}

std::string describe_failure(std::string_view error_output) {
  const std::string_view trimmed = support::trim_unicode(error_output);
  // The error codes are looked for in the whole text, before the cut to 1,000 characters could
  // remove them.
  if (trimmed.find("(-1743)") != std::string_view::npos)
    return "macOS blocked this: Automation permission is denied. Enable Tessik under System Settings > Privacy & "
           "Security > Automation, then retry.";
  if (trimmed.find("(-1744)") != std::string_view::npos)
    return "macOS is waiting for the user to answer the Automation permission prompt; retry after answering it.";
  if (!trimmed.empty()) return truncate_chars(trimmed, kMaxFailureChars);
  return "script failed without an error message";
}

support::awaitable<Result<std::string>> run_applescript(const nlohmann::json& args, const ScriptOptions& options) {
  return run_tool(args, options, false);
}

support::awaitable<Result<std::string>> run_jxa(const nlohmann::json& args, const ScriptOptions& options) {
  return run_tool(args, options, true);
}

}  // namespace tessik::tools::script
