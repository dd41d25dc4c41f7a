// The clipboard tools: read_clipboard and write_clipboard.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/clipboard.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"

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

// The clipboard's text, cut to 100,000 characters with a note, or
// "(clipboard has no text)".
support::awaitable<Result<std::string>> read_clipboard(const nlohmann::json& args, platform::Clipboard& clipboard);

// Puts up to 100,000 characters on the clipboard, as given (an empty text is
// allowed): "Copied {} characters to the clipboard".
support::awaitable<Result<std::string>> write_clipboard(const nlohmann::json& args, platform::Clipboard& clipboard);

}  // namespace tessik::tools::clipboard
