#include "local_router/codec/json_text.h"

#include <array>
#include <cstdint>
#include <string>

#include "local_router/codec/json_scan.h"
#include "local_router/codec/pooled_json.h"

namespace tessik::local_router::codec {

namespace {

constexpr std::size_t kMaxKeptScanBytes = 64 * 1024;

using support::json::Kind;
using support::json::Node;

// Builds the record reader's tree from what scan_json reports.
class NodeBuilder {
 public:
  explicit NodeBuilder(Node& root) : root_(root) {}

  bool null() { return place(Kind::Null) != nullptr; }
  bool boolean(bool value) {
    place(Kind::Bool)->boolean = value;
    return true;
  }
  bool number_integer(std::int64_t value) {
    // A non-negative integer is unsigned, as the tree of a library value has it.
    if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
    place(Kind::Signed)->signed_value = value;
    return true;
  }
  bool number_unsigned(std::uint64_t value) {
    place(Kind::Unsigned)->unsigned_value = value;
    return true;
  }
  bool number_float(double value, const std::string&) {
    place(Kind::Float)->float_value = value;
    return true;
  }
  bool string(std::string& value) {
    place(Kind::String)->text = value;
    return true;
  }
  bool start_object(std::size_t) {
    stack_[depth_++] = place(Kind::Object);
    return true;
  }
  bool start_array(std::size_t) {
    stack_[depth_++] = place(Kind::Array);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    auto& members = stack_[depth_ - 1]->members;
    for (auto& m : members)
      if (m.key == name) {
        member_ = &m.value;
        return true;
      }
    members.push_back({name, {}, {}});
    member_ = &members.back().value;
    return true;
  }

 private:
  Node* place(Kind kind) {
    Node* node = nullptr;
    if (depth_ == 0) {
      node = &root_;
    } else if (auto* container = stack_[depth_ - 1]; container->kind == Kind::Array) {
      node = &container->items.emplace_back();
    } else {
      node = member_;
      *node = Node{};
    }
    node->kind = kind;
    return node;
  }
  bool close() {
    --depth_;
    return true;
  }

  Node& root_;
  std::array<Node*, kMaxJsonDepth + 1> stack_{};
  std::size_t depth_ = 0;
  Node* member_ = nullptr;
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

std::optional<Node> parse_node(std::string_view text) {
  Node value;
  if (!scan_into<NodeBuilder>(text, value)) return std::nullopt;
  return value;
}

}  // namespace tessik::local_router::codec
