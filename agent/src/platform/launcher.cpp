#include "platform/launcher.h"

#include "support/process.h"
#include "support/text.h"

namespace tessik::platform {

namespace {

// Characters of standard error quoted in a failure sentence.
constexpr std::size_t quoted_error_chars = 300;
// Bytes of standard error kept: enough for the quoted characters after a
// fair amount of leading white space, and a bound on what a child can make
// us hold.
constexpr std::size_t kept_error_bytes = 64 * 1024;

}  // namespace

support::awaitable<Status> launch_program(std::string program, std::vector<std::string> arguments,
                                          std::chrono::milliseconds time_limit) {
  support::ProcessSpec spec;
  spec.program = program;
  spec.arguments = std::move(arguments);
  spec.error_limit = kept_error_bytes;
  spec.time_limit = time_limit;
  const auto result = co_await support::run_process(std::move(spec));

  if (const auto* error = std::get_if<support::ProcessError>(&result)) {
    switch (error->failure) {
      case support::ProcessFailure::Start:
        co_return fail("could not start {}: {}", program, error->detail);
      case support::ProcessFailure::TimedOut:
        co_return fail("{} timed out", program);
      case support::ProcessFailure::Input:
      case support::ProcessFailure::Wait:
        co_return fail("{} failed: {}", program, error->detail);
    }
  }
  const auto& finished = std::get<support::ProcessOutput>(result);
  if (finished.status.success()) co_return Status{};
  const std::string decoded = support::decode_utf8_lossy(finished.error);
  const auto quoted = support::take_chars(support::trim_unicode(decoded), quoted_error_chars);
  co_return fail("{} exited with {}: {}", program, finished.status.describe(), quoted);
}

}  // namespace tessik::platform
