// A JSON text read once into one flat list of entries, and looked up in
// place: no value is built per member, and a document that reads one text
// after another (a stream's events) keeps its memory, so reading the next
// one costs no allocation once the list has grown to an event's size. Its
// memory comes from the router thread's frame pool.
//
// It reads exactly what parse_json reads (the same reader, scan_json), and
// a repeated key's last value is the one a lookup finds, as in a parsed
// value. Entries follow the text: a container, then its contents (an
// object's as key, value, key, value), each container knowing where it ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "local_router/frame_pool.h"

namespace tessik::local_router::codec {

enum class JsonKind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object, Key };

class JsonDocument;
struct JsonMember;

// A value inside a document, or nothing (a member that is not there). Valid
// while the document holds the text it was found in.
class JsonRef {
 public:
  JsonRef() = default;

  // False for nothing.
  explicit operator bool() const { return doc_ != nullptr; }
  // Null for nothing too, which is why readers test `!value` where a
  // missing member and a null one differ.
  JsonKind kind() const;
  bool is_null() const { return kind() == JsonKind::Null; }
  bool is_bool() const { return kind() == JsonKind::Bool; }
  bool is_string() const { return kind() == JsonKind::String; }
  bool is_array() const { return kind() == JsonKind::Array; }
  bool is_object() const { return kind() == JsonKind::Object; }
  // An integer of either sign or a double.
  bool is_number() const;
  // True only for the boolean true.
  bool is_true() const;
  // True only for a string equal to `text`.
  bool equals(std::string_view text) const;

  // A string's text (empty for anything else).
  std::string_view text() const;
  std::uint64_t unsigned_value() const;
  std::int64_t signed_value() const;
  double float_value() const;
  // Any number kind as a double; 0 for anything else.
  double number() const;
  // Items of an array, members of an object; 0 for anything else.
  std::uint64_t size() const;

  // The value of the last member named `key`; nothing when there is none or
  // this is not an object.
  JsonRef member(std::string_view key) const;

  // The items of an array in order; none for anything else.
  class Items;
  Items items() const;
  // The members of an object in text order, repeated keys included; none
  // for anything else.
  class Members;
  Members members() const;

  // Where the value stands in its document: values later in the text stand
  // further on.
  std::uint32_t position() const { return at_; }

 private:
  friend class JsonDocument;
  JsonRef(const JsonDocument* doc, std::uint32_t at) : doc_(doc), at_(at) {}

  const JsonDocument* doc_ = nullptr;
  std::uint32_t at_ = 0;
};

struct JsonMember {
  std::string_view key;
  JsonRef value;
};

class JsonDocument {
 public:
  struct Entry {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    // A string or key: where its text starts in texts_. A container: the
    // position just past its last entry.
    std::uint32_t start_or_end = 0;
    union {
      std::uint64_t unsigned_value;
      std::int64_t signed_value;
      double float_value;
      std::uint64_t length;  // of a string or key
      std::uint64_t count;   // items or members of a container
    };
  };

  JsonDocument() = default;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept = default;

  // Reads `text` in place of what the document held; false (and an empty
  // document) when it is not one JSON value or nests too deep.
  bool read(std::string_view text);
  // The value read; nothing before a successful read.
  JsonRef root() const { return entries_.empty() ? JsonRef() : JsonRef(this, 0); }

  const Entry& entry(std::uint32_t at) const { return entries_[at]; }
  std::string_view text_of(const Entry& e) const {
    return {texts_.data() + e.start_or_end, static_cast<std::size_t>(e.length)};
  }
  JsonRef ref(std::uint32_t at) const { return JsonRef(this, at); }
  // The position just past the value at `at`.
  std::uint32_t skip(std::uint32_t at) const {
    const auto& e = entries_[at];
    return e.kind == JsonKind::Array || e.kind == JsonKind::Object ? e.start_or_end : at + 1;
  }

 private:
  friend class JsonDocumentBuilder;

  PooledVector<Entry> entries_;
  PooledString texts_;    // every string and key, decoded, one after another
  PooledString scratch_;  // the reader's
};

inline JsonKind JsonRef::kind() const { return doc_ != nullptr ? doc_->entry(at_).kind : JsonKind::Null; }

inline bool JsonRef::is_number() const {
  const auto k = kind();
  return k == JsonKind::Unsigned || k == JsonKind::Signed || k == JsonKind::Float;
}

inline bool JsonRef::is_true() const { return is_bool() && doc_->entry(at_).boolean; }

inline bool JsonRef::equals(std::string_view text) const { return is_string() && this->text() == text; }

inline std::string_view JsonRef::text() const {
  return is_string() ? doc_->text_of(doc_->entry(at_)) : std::string_view();
}

inline std::uint64_t JsonRef::unsigned_value() const { return doc_->entry(at_).unsigned_value; }
inline std::int64_t JsonRef::signed_value() const { return doc_->entry(at_).signed_value; }
inline double JsonRef::float_value() const { return doc_->entry(at_).float_value; }

inline double JsonRef::number() const {
  switch (kind()) {
    case JsonKind::Unsigned:
      return static_cast<double>(unsigned_value());
    case JsonKind::Signed:
      return static_cast<double>(signed_value());
    case JsonKind::Float:
      return float_value();
    default:
      return 0;
  }
}

inline std::uint64_t JsonRef::size() const { return is_array() || is_object() ? doc_->entry(at_).count : 0; }

// A range over a container's contents, one value (or member) after another.
template <class Value, bool kMembers>
class JsonRange {
 public:
  class iterator {
   public:
    iterator(const JsonDocument* doc, std::uint32_t at) : doc_(doc), at_(at) {}
    Value operator*() const;
    iterator& operator++() {
      at_ = doc_->skip(kMembers ? at_ + 1 : at_);
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const JsonDocument* doc_;
    std::uint32_t at_;
  };

  JsonRange(const JsonDocument* doc, std::uint32_t first, std::uint32_t end) : doc_(doc), first_(first), end_(end) {}
  iterator begin() const { return {doc_, first_}; }
  iterator end() const { return {doc_, end_}; }

 private:
  const JsonDocument* doc_;
  std::uint32_t first_, end_;
};

class JsonRef::Items : public JsonRange<JsonRef, false> {
  using JsonRange::JsonRange;
};
class JsonRef::Members : public JsonRange<JsonMember, true> {
  using JsonRange::JsonRange;
};

template <>
inline JsonRef JsonRange<JsonRef, false>::iterator::operator*() const {
  return doc_->ref(at_);
}
template <>
inline JsonMember JsonRange<JsonMember, true>::iterator::operator*() const {
  return {doc_->text_of(doc_->entry(at_)), doc_->ref(at_ + 1)};
}

inline JsonRef::Items JsonRef::items() const {
  if (!is_array()) return {nullptr, 0, 0};
  return {doc_, at_ + 1, doc_->entry(at_).start_or_end};
}

inline JsonRef::Members JsonRef::members() const {
  if (!is_object()) return {nullptr, 0, 0};
  return {doc_, at_ + 1, doc_->entry(at_).start_or_end};
}

}  // namespace tessik::local_router::codec
