#include "local_router/codec/json_text.h"

#include <array>
#include <cstdint>
#include <string>

#include "local_router/codec/json_scan.h"

namespace tessik::local_router::codec {

namespace {

constexpr std::size_t kMaxKeptScanBytes = 64 * 1024;

// Builds a value of the JSON library's kind `Json` from what scan_json
// reports; the containers being filled are on a stack no deeper than the
// reader goes. A repeated member replaces the one before, as the library's
// own reader does.
template <class Json>
class JsonBuilder {
 public:
  using Text = typename Json::string_t;

  explicit JsonBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(std::int64_t value) { return put(value); }
  bool number_unsigned(std::uint64_t value) { return put(value); }
  bool number_float(double value, const Text&) { return put(value); }
  bool string(Text& value) { return put(Text(value)); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Text& name) {
    member_ = &stack_[depth_ - 1]->template get_ref<typename Json::object_t&>()[name];
    return true;
  }

 private:
  template <class Value>
  Json* place(Value&& value) {
    if (depth_ == 0) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    auto* container = stack_[depth_ - 1];
    if (container->is_array()) {
      auto& items = container->template get_ref<typename Json::array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }
  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }
  bool open(typename Json::value_t kind) {
    stack_[depth_++] = place(kind);
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Json& root_;
  std::array<Json*, kMaxJsonDepth + 1> stack_{};
  std::size_t depth_ = 0;
  Json* member_ = nullptr;
};

// The texts read along the way go into one buffer per thread, let go again
// when a long text grew it.
template <class Builder, class Value>
bool scan_into(std::string_view text, Value& value) {
  thread_local std::string scratch;
  Builder builder(value);
  const bool read = scan_json(text, builder, scratch);
  if (scratch.capacity() > kMaxKeptScanBytes) std::string().swap(scratch);
  return read;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  Json value;
  if (!scan_into<JsonBuilder<Json>>(text, value)) return std::nullopt;
  return value;
}

}  // namespace tessik::local_router::codec
