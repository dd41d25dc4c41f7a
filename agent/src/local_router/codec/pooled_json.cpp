#include "local_router/codec/pooled_json.h"

#include <array>

#include "local_router/codec/json_scan.h"

namespace tessik::local_router::codec {

namespace {

using PooledObject = PooledJson::object_t;
using PooledArray = PooledJson::array_t;

// Builds the value as the reader reports it; the containers being filled are
// on a stack no deeper than the reader goes.
class PooledBuilder {
 public:
  explicit PooledBuilder(PooledJson& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(std::int64_t value) { return put(value); }
  bool number_unsigned(std::uint64_t value) { return put(value); }
  bool number_float(double value, const PooledString&) { return put(value); }
  bool string(PooledString& value) { return put(PooledString(value)); }
  bool start_object(std::size_t) { return open(PooledJson::value_t::object); }
  bool start_array(std::size_t) { return open(PooledJson::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(PooledString& name) {
    // A repeated member replaces the one before, as the library's reader does.
    member_ = &stack_[depth_ - 1]->get_ref<PooledObject&>()[name];
    return true;
  }

 private:
  template <class Value>
  PooledJson* place(Value&& value) {
    if (depth_ == 0) {
      root_ = PooledJson(std::forward<Value>(value));
      return &root_;
    }
    auto* container = stack_[depth_ - 1];
    if (container->is_array()) {
      auto& items = container->get_ref<PooledArray&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = PooledJson(std::forward<Value>(value));
    return member_;
  }
  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }
  bool open(PooledJson::value_t kind) {
    stack_[depth_++] = place(kind);
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  PooledJson& root_;
  std::array<PooledJson*, kMaxJsonDepth + 1> stack_{};
  std::size_t depth_ = 0;
  PooledJson* member_ = nullptr;
};

}  // namespace

std::optional<PooledJson> parse_pooled_json(std::string_view text) {
  PooledJson value;
  PooledBuilder builder(value);
  PooledString scratch;
  if (!scan_json(text, builder, scratch)) return std::nullopt;
  return value;
}

}  // namespace tessik::local_router::codec
