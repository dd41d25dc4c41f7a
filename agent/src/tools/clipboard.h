// The clipboard tools: read_clipboard and write_clipboard.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clipboard.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tools/permit.h"

namespace tessik::support {
class BlockingPool;
}

namespace tessik::tools::clipboard {

// Characters of clipboard text returned, and accepted for writing.
inline constexpr std::size_t kMaxClipboardChars = 100'000;

struct NoArgs {};
inline auto json_schema(support::json::Tag<NoArgs>) {
  return support::json::record<NoArgs>("NoArgs", {.array_form = true});
}

struct TextArgs {
  std::string text;
};
inline auto json_schema(support::json::Tag<TextArgs>) {
  return support::json::record<TextArgs>("TextArgs", {.array_form = true},
                                         support::json::field("text", &TextArgs::text));
}

// The clipboard's calls block until its owner answers, so they run on the
// blocking pool; each may take the time a child process of these tools once
// had.
inline constexpr std::chrono::seconds kClipboardTimeLimit{60};

// The clipboard's text, cut to 100,000 characters with a note, or
// "(clipboard has no text)". "could not start pbpaste: {}" when the display
// cannot be reached, "pbpaste timed out" when the owner does not answer.
support::awaitable<Result<std::string>> read_clipboard(const nlohmann::json& args, platform::Clipboard& clipboard,
                                                       support::BlockingPool& pool);

// Puts up to 100,000 characters on the clipboard, as given (an empty text is
// allowed): "Copied {} characters to the clipboard". "could not start pbcopy:
// {}" when the display cannot be reached, "pbcopy failed: {}" when it would
// not give us the clipboard. Nothing is written once the permit is
// withdrawn (its reason is the error).
support::awaitable<Result<std::string>> write_clipboard(const nlohmann::json& args, platform::Clipboard& clipboard,
                                                        support::BlockingPool& pool, Permit permit = Permit());

}  // namespace tessik::tools::clipboard
