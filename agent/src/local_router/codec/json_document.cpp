#include "local_router/codec/json_document.h"

#include <array>
#include <limits>

#include "local_router/codec/json_scan.h"

namespace tessik::local_router::codec {

// Adds the entries of what scan_json reports; the containers open at the
// moment are on a stack no deeper than the reader goes.
class JsonDocumentBuilder {
 public:
  explicit JsonDocumentBuilder(JsonDocument& doc) : entries_(doc.entries_), texts_(doc.texts_) {}

  bool null() { return add(JsonKind::Null); }
  bool boolean(bool value) {
    if (!add(JsonKind::Bool)) return false;
    entries_.back().boolean = value;
    return true;
  }
  bool number_integer(std::int64_t value) {
    if (!add(JsonKind::Signed)) return false;
    entries_.back().signed_value = value;
    return true;
  }
  bool number_unsigned(std::uint64_t value) {
    if (!add(JsonKind::Unsigned)) return false;
    entries_.back().unsigned_value = value;
    return true;
  }
  template <class Text>
  bool number_float(double value, const Text&) {
    if (!add(JsonKind::Float)) return false;
    entries_.back().float_value = value;
    return true;
  }
  template <class Text>
  bool string(Text& value) {
    return add(JsonKind::String) && keep_text(value);
  }
  template <class Text>
  bool key(Text& name) {
    ++entries_[open_[depth_ - 1]].count;
    return push(JsonKind::Key) && keep_text(name);
  }
  bool start_object(std::size_t) { return open(JsonKind::Object); }
  bool start_array(std::size_t) { return open(JsonKind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

 private:
  // Positions and text offsets are 32 bits: far beyond any body or event
  // the router reads, and refused rather than wrapped.
  static constexpr std::size_t kMaxPosition = std::numeric_limits<std::uint32_t>::max();

  bool push(JsonKind kind) {
    if (entries_.size() >= kMaxPosition) return false;
    auto& e = entries_.emplace_back();
    e.kind = kind;
    e.count = 0;
    return true;
  }
  // A value; an array counts it as an item (an object counted its key).
  bool add(JsonKind kind) {
    if (depth_ > 0 && entries_[open_[depth_ - 1]].kind == JsonKind::Array) ++entries_[open_[depth_ - 1]].count;
    return push(kind);
  }
  template <class Text>
  bool keep_text(const Text& text) {
    if (texts_.size() + text.size() > kMaxPosition) return false;
    auto& e = entries_.back();
    e.start_or_end = static_cast<std::uint32_t>(texts_.size());
    e.length = text.size();
    texts_.append(text.data(), text.size());
    return true;
  }
  bool open(JsonKind kind) {
    if (!add(kind)) return false;
    open_[depth_++] = static_cast<std::uint32_t>(entries_.size() - 1);
    return true;
  }
  bool close() {
    entries_[open_[--depth_]].start_or_end = static_cast<std::uint32_t>(entries_.size());
    return true;
  }

  PooledVector<JsonDocument::Entry>& entries_;
  PooledString& texts_;
  std::array<std::uint32_t, kMaxJsonDepth + 1> open_{};
  std::size_t depth_ = 0;
};

bool JsonDocument::read(std::string_view text) {
  entries_.clear();
  texts_.clear();
  // Decoded texts are never longer than the text; entries take a few bytes
  // of it each, and grow past this guess when they need to.
  texts_.reserve(text.size());
  entries_.reserve(text.size() / 8 + 8);
  JsonDocumentBuilder builder(*this);
  if (scan_json(text, builder, scratch_)) return true;
  entries_.clear();
  texts_.clear();
  return false;
}

JsonRef JsonRef::member(std::string_view key) const {
  if (!is_object()) return {};
  JsonRef found;
  const std::uint32_t end = doc_->entry(at_).start_or_end;
  for (std::uint32_t at = at_ + 1; at < end; at = doc_->skip(at + 1))
    if (doc_->text_of(doc_->entry(at)) == key) found = JsonRef(doc_, at + 1);
  return found;
}

}  // namespace tessik::local_router::codec
