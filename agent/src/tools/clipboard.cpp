#include "tools/clipboard.h"

#include "support/text.h"
#include "tools/arguments.h"

namespace tessik::tools::clipboard {

support::awaitable<Result<std::string>> read_clipboard(const nlohmann::json& args, platform::Clipboard& clipboard) {
  TESSIK_CO_TRY(parse<NoArgs>(args));
  auto text = co_await clipboard.read_text();
  if (!text) co_return std::move(text).take_error();
  if (!text->has_value() || (*text)->empty()) co_return std::string("(clipboard has no text)");
  co_return truncate_chars(support::decode_utf8_lossy(**text), kMaxClipboardChars);
}

support::awaitable<Result<std::string>> write_clipboard(const nlohmann::json& args, platform::Clipboard& clipboard) {
  auto parsed = TESSIK_CO_TRY(parse<TextArgs>(args));
  TESSIK_CO_TRY(capped("text", parsed.text, kMaxClipboardChars));
  const std::size_t count = support::count_chars(parsed.text);
  auto written = co_await clipboard.write_text(std::move(parsed.text));
  if (!written) co_return std::move(written).take_error();
  co_return fmt::format("Copied {} characters to the clipboard", count);
}

}  // namespace tessik::tools::clipboard
