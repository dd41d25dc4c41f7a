// Any text read into the router's JSON document: accepted exactly when the
// JSON library accepts it (nesting within the router's limit), and written
// back as the library writes the value it read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json_fuzz.h"
#include "local_router/codec/json_document.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/json_text.h"

namespace {

// How deep the text's arrays and objects nest, strings aside.
std::size_t deepest(std::string_view text) {
  std::size_t depth = 0, most = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessik::local_router::codec;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonDocument document;
  const bool read = document.read(text);
  // The library stops at a zero byte, which the router refuses after a value.
  if (text.find('\0') == std::string_view::npos) {
    const auto library = nlohmann::json::parse(text, nullptr, false);
    const bool accepted = !library.is_discarded() && deepest(text) <= kMaxJsonDepth;
    if (read != accepted) std::abort();
    if (!read) return 0;
    std::string written;
    append_canonical(document.root(), written);
    if (written != tessik::support::json::compact(library)) std::abort();
  } else if (read) {
    std::string written;
    append_canonical(document.root(), written);
    fuzz::check_written_as_the_library_writes(written);
  }
  return 0;
}
