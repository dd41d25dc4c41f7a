// JSON values that live and die with one request on a router thread: the
// same values as the JSON library's, with their objects, arrays and texts in
// the thread's frame pool. The client's body is read into one to be checked
// and passed through, without a heap allocation for its members.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/codec/json_text.h"
#include "local_router/frame_pool.h"

namespace tessik::local_router::codec {

using PooledJson = nlohmann::basic_json<std::map, std::vector, PooledString, bool, std::int64_t, std::uint64_t, double,
                                        FrameAllocator>;

// The value of `text`, read as parse_json reads it; nothing when it is not
// JSON or nests too deep.
std::optional<PooledJson> parse_pooled_json(std::string_view text);

// Empties a value from its leaves up. The library's own clean-up of a value
// that holds containers takes heap memory for a list of what it still has
// to free; once the containers are empty it takes none, so a request's
// value is emptied this way before it goes. Recurses once per level, and
// values read by parse_pooled_json are at most kMaxJsonDepth deep.
void empty_pooled(PooledJson& value) noexcept;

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

// A value written compactly, exactly as support::json::compact writes it,
// after what `out` holds; the writer takes no heap memory of its own.
template <class Json, class Text>
void append_compact(const Json& value, Text& out) {
  using Adapter = nlohmann::detail::output_string_adapter<char, Text>;
  nlohmann::detail::output_adapter_t<char> adapter = std::allocate_shared<Adapter>(FrameAllocator<Adapter>(), out);
  nlohmann::detail::serializer<Json> writer(adapter, ' ', nlohmann::detail::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

}  // namespace tessik::local_router::codec
