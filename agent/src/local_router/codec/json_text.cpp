#include "local_router/codec/json_text.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "local_router/codec/json_scan.h"
#include "local_router/codec/pooled_json.h"

namespace tessik::local_router::codec {

namespace {

constexpr std::size_t kMaxKeptScanBytes = 64 * 1024;

using support::json::Kind;
using support::json::Member;
using support::json::Node;

// An object's members are searched one by one for a repeated key while it
// has fewer than this; past it, the object gets an ordered index of its
// keys, so an object of many keys costs n log n comparisons instead of n
// squared. An ordered index rather than a hash: keys come from outside, and
// no choice of them can make it slow.
constexpr std::size_t kScannedMembers = 16;

// Positions in one object's members, ordered by their keys.
class KeyIndex {
 public:
  // Indexes `members` from scratch.
  void build(const std::vector<Member>& members) {
    positions_ = Positions(KeyOrder{&members});
    for (std::size_t i = 0; i < members.size(); ++i) positions_.insert(i);
  }
  bool built() const { return positions_.key_comp().members != nullptr; }
  // Forgets the object it indexed, which has ended.
  void clear() {
    if (built()) positions_ = Positions(KeyOrder{nullptr});
  }
  // The position of the member named `name`, if there is one.
  const std::size_t* find(std::string_view name) const {
    const auto found = positions_.find(name);
    return found == positions_.end() ? nullptr : &*found;
  }
  // The member just added at `position`.
  void add(std::size_t position) { positions_.insert(position); }

 private:
  struct KeyOrder {
    using is_transparent = void;
    const std::vector<Member>* members;
    std::string_view key(std::size_t position) const { return (*members)[position].key; }
    bool operator()(std::size_t a, std::size_t b) const { return key(a) < key(b); }
    bool operator()(std::size_t a, std::string_view b) const { return key(a) < b; }
    bool operator()(std::string_view a, std::size_t b) const { return a < key(b); }
  };
  using Positions = std::set<std::size_t, KeyOrder>;
  Positions positions_{KeyOrder{nullptr}};
};

// Builds the record reader's tree from what scan_json reports. A repeated
// key keeps the place of its first appearance and the value of its last.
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
    // An index kept at this depth belongs to an object that has ended.
    if (depth_ < indexes_.size()) indexes_[depth_].clear();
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
    if (members.size() < kScannedMembers) {
      for (auto& m : members)
        if (m.key == name) {
          member_ = &m.value;
          return true;
        }
      members.push_back({name, {}, {}});
    } else {
      auto& index = index_of(depth_ - 1, members);
      if (const auto* position = index.find(name)) {
        member_ = &members[*position].value;
        return true;
      }
      members.push_back({name, {}, {}});
      index.add(members.size() - 1);
    }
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
  // The index of the object open at `depth`, built on first use.
  KeyIndex& index_of(std::size_t depth, const std::vector<Member>& members) {
    if (indexes_.size() <= depth) indexes_.resize(depth + 1);
    auto& index = indexes_[depth];
    if (!index.built()) index.build(members);
    return index;
  }

  Node& root_;
  std::array<Node*, kMaxJsonDepth + 1> stack_{};
  std::size_t depth_ = 0;
  Node* member_ = nullptr;
  // By depth, as deep as an object of many members was met; each indexes the
  // object open at its depth, or nothing.
  std::vector<KeyIndex> indexes_;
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
