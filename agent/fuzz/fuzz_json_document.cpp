// Any text read into the router's JSON document: accepted exactly when the
// JSON library accepts it (nesting within the router's limit), and written
// back as the library writes the value it read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "json_fuzz.h"
#include "local_router/codec/json_document.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/json_text.h"

namespace {

// Follows the library's reading of a text to tell how deep it nests.
struct Nesting final : nlohmann::json_sax<nlohmann::json> {
  std::size_t depth = 0, deepest = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  bool open() {
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessik::local_router::codec;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonDocument document;
  const bool read = document.read(text);
  // The library stops at a zero byte, which the router refuses after a value.
  if (text.find('\0') == std::string_view::npos) {
    Nesting nesting;
    const bool accepted = nlohmann::json::sax_parse(text, &nesting) && nesting.deepest <= kMaxJsonDepth;
    if (read != accepted) std::abort();
    if (!read) return 0;
    const auto library = nlohmann::json::parse(text);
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
