/*
 * Moves text between tool calls and the system clipboard. Both coroutines parse their JSON
 * arguments first, so a bad call fails before the clipboard is touched, then wait for a lambda on
 * the blocking pool. The lambdas hold the clipboard by reference, so the caller must keep it alive
 * until the call completes.
 */
#include "tools/clipboard.h"

#include "support/async.h"
#include "support/text.h"
#include "tools/arguments.h"

namespace tessik::tools::clipboard {

namespace {

// The sentences these tools have always given, from the programs that once
// stood between them and the clipboard.
Error read_failure(const platform::ClipboardError& error) {
  // A timeout has its own sentence; NoDisplay and NotTaken both read as a failed start.
  if (error.failure == platform::ClipboardFailure::TimedOut) return fail("pbpaste timed out");
  return fail("could not start pbpaste: {}", error.detail);
}

Error write_failure(const platform::ClipboardError& error) {
  switch (error.failure) {
    case platform::ClipboardFailure::NoDisplay:
      return fail("could not start pbcopy: {}", error.detail);
    case platform::ClipboardFailure::TimedOut:
      return fail("pbcopy timed out");
    case platform::ClipboardFailure::NotTaken:
      break;
  }
  return fail("pbcopy failed: {}", error.detail);
}

}  // namespace

support::awaitable<Result<std::string>> read_clipboard(const nlohmann::json& args, platform::Clipboard& clipboard,
                                                       support::BlockingPool& pool) {
  TESSIK_CO_TRY(parse<NoArgs>(args));
  // Named: GCC 12 destroys a temporary of a co_await expression twice.
  auto read = [&clipboard] { return clipboard.read_text(platform::Selection::Clipboard, kClipboardTimeLimit); };
  auto text = co_await support::run_blocking(pool, std::move(read));
  if (!text) co_return read_failure(text.failure());
  // No value and an empty string are both a success with this note, not an error.
  if (!text->has_value() || (*text)->empty()) co_return std::string("(clipboard has no text)");
  // Invalid bytes are decoded before the cut, so the limit counts decoded characters, not raw
  // bytes.
  co_return truncate_chars(support::decode_utf8_lossy(**text), kMaxClipboardChars);
}

support::awaitable<Result<std::string>> write_clipboard(const nlohmann::json& args, platform::Clipboard& clipboard,
                                                        support::BlockingPool& pool, Permit permit) {
  auto parsed = TESSIK_CO_TRY(parse<TextArgs>(args));
  TESSIK_CO_TRY(capped("text", parsed.text, kMaxClipboardChars));
  // Counted now because the lambda below moves the text away.
  const std::size_t count = support::count_chars(parsed.text);
  // The write is the task's one step: the permit is asked as it starts.
  auto write = [&clipboard, text = std::move(parsed.text), permit]() mutable -> Result<platform::ClipboardOffer> {
    // Asked on the pool thread, so a permit withdrawn while the job waited for a thread still
    // stops the write.
    TESSIK_TRY(permit.act());
    auto written = clipboard.write_text(std::move(text));
    if (!written) return write_failure(written.failure());
    return *written;
  };
  auto written = co_await support::run_blocking(pool, std::move(write));
  if (!written) co_return std::move(written).take_error();
  co_return fmt::format("Copied {} characters to the clipboard", count);
}

}  // namespace tessik::tools::clipboard
