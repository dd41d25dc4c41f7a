#include "platform/linux/xclip_clipboard.h"

#include <sstream>

#include "support/async.h"
#include "support/process.h"
#include "support/text.h"

namespace tessik::platform {

namespace {

constexpr std::string_view kTextTarget = "UTF8_STRING";
// A target list is a few dozen short lines.
constexpr std::size_t kTargetsBytes = 64 * 1024;
// Clipboard text kept; the tool shows at most 100,000 characters of it, and
// a clipboard can hold far more than anyone wants in memory.
constexpr std::size_t kTextBytes = 8 * 1024 * 1024;
constexpr std::size_t kErrorBytes = 64 * 1024;
constexpr std::size_t kQuotedErrorChars = 300;
// How long a write waits for the new owner of the clipboard: 50 x 10 ms.
constexpr int kConfirmAttempts = 50;
constexpr std::chrono::milliseconds kConfirmPause{10};

// What xclip writes when no program owns the selection, or the owner does
// not offer the target asked for: "Error: target UTF8_STRING not available".
bool target_missing(std::string_view error) { return error.find("not available") != std::string_view::npos; }

std::string exited_sentence(const support::ProcessOutput& finished) {
  const std::string decoded = support::decode_utf8_lossy(finished.error);
  const auto quoted = support::take_chars(support::trim_unicode(decoded), kQuotedErrorChars);
  if (quoted.empty()) return fmt::format("xclip exited with {}", finished.status.describe());
  return fmt::format("xclip exited with {}: {}", finished.status.describe(), quoted);
}

Error process_sentence(const support::ProcessError& error) {
  switch (error.failure) {
    case support::ProcessFailure::Start:
      return fail("could not start xclip: {}", error.detail);
    case support::ProcessFailure::TimedOut:
      return fail("xclip timed out");
    case support::ProcessFailure::Input:
      return fail("could not write to xclip: {}", error.detail);
    case support::ProcessFailure::Wait:
      break;
  }
  return fail("xclip failed: {}", error.detail);
}

// Asks the clipboard's owner for one target ("-o": out of the clipboard).
support::ProcessSpec output_spec(const XclipOptions& options, std::string_view target, std::size_t output_limit) {
  support::ProcessSpec s;
  s.program = options.program;
  s.arguments = {"-selection", "clipboard", "-o", "-target", std::string(target)};
  s.environment = options.environment;
  s.output_limit = output_limit;
  s.error_limit = kErrorBytes;
  s.time_limit = options.time_limit;
  return s;
}

}  // namespace

support::awaitable<Result<std::optional<std::string>>> XclipClipboard::read_text() {
  const auto spec = [&](std::string_view target, std::size_t limit) { return output_spec(options_, target, limit); };
  using Text = std::optional<std::string>;

  const auto listed = co_await support::run_process(spec("TARGETS", kTargetsBytes));
  if (const auto* error = std::get_if<support::ProcessError>(&listed)) co_return process_sentence(*error);
  const auto& targets = std::get<support::ProcessOutput>(listed);
  if (!targets.status.success()) {
    if (target_missing(targets.error)) co_return Text{};  // nobody owns the clipboard
    co_return Error{exited_sentence(targets)};
  }
  bool has_text = false;
  std::istringstream lines(targets.output);
  for (std::string line; std::getline(lines, line);)
    if (support::trim_unicode(support::decode_utf8_lossy(line)) == kTextTarget) has_text = true;
  if (!has_text) co_return Text{};

  const auto read = co_await support::run_process(spec(kTextTarget, kTextBytes));
  if (const auto* error = std::get_if<support::ProcessError>(&read)) co_return process_sentence(*error);
  const auto& text = std::get<support::ProcessOutput>(read);
  if (!text.status.success()) {
    if (target_missing(text.error)) co_return Text{};  // the owner changed meanwhile
    co_return Error{exited_sentence(text)};
  }
  co_return Text{text.output};
}

support::awaitable<Status> XclipClipboard::write_text(std::string text) {
  support::ProcessSpec spec;
  spec.program = options_.program;
  spec.arguments = {"-selection", "clipboard", "-i", "-target", std::string(kTextTarget)};
  spec.environment = options_.environment;
  const std::string written = text;
  spec.input = std::move(text);
  spec.error_limit = kErrorBytes;
  spec.time_limit = options_.time_limit;
  const auto result = co_await support::run_process(std::move(spec));
  if (const auto* error = std::get_if<support::ProcessError>(&result)) {
    if (error->failure == support::ProcessFailure::Input) {
      // xclip ended before it took the text, which it does when it cannot
      // reach the display at all; asking it once more tells the user why.
      const auto probe = co_await support::run_process(output_spec(options_, "TARGETS", kTargetsBytes));
      const auto* probed = std::get_if<support::ProcessOutput>(&probe);
      if (probed && !probed->status.success() && !target_missing(probed->error))
        co_return Error{exited_sentence(*probed)};
    }
    co_return process_sentence(*error);
  }
  const auto& finished = std::get<support::ProcessOutput>(result);
  if (!finished.status.success()) co_return Error{exited_sentence(finished)};

  // The xclip that keeps the text takes the selection a moment after the
  // command returns. Wait until the clipboard answers with the text, so that
  // a paste made right after this (dictation presses Ctrl+V at once) gets
  // it; if another program took the clipboard meanwhile, stop waiting.
  for (int attempt = 0; attempt < kConfirmAttempts; ++attempt) {
    const auto now = co_await read_text();
    if (now && *now == written) break;
    co_await support::sleep_for(kConfirmPause);
  }
  co_return Status{};
}

}  // namespace tessik::platform
