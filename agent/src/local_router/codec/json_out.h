// Writing JSON text straight into a reply or an upstream body, without a
// value in between, exactly as the JSON library writes its values compactly:
// numbers in the library's forms, strings escaped as support::json does,
// and values read into a JsonDocument with their object members in
// ascending byte order of their keys, a repeated key once with its last
// value. `Out` is any std::basic_string of char.
//
// The writers of fixed objects write their keys in ascending byte order
// themselves; each says its order where it writes it.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "local_router/codec/json_document.h"
#include "support/json_escape.h"

namespace tessik::local_router::codec {

template <class Out>
void append_string(std::string_view text, Out& out) {
  support::json::append_quoted(text, out);
}

// The string `prefix` followed by `text` (an id after "msg_", say); the
// prefix is plain text that needs no escape.
template <class Out>
void append_prefixed_string(std::string_view prefix, std::string_view text, Out& out) {
  out += '"';
  out += prefix;
  support::json::append_escaped(text, out);
  out += '"';
}

// An integer in plain decimal.
template <class Out, class Integer>
requires std::is_integral_v<Integer>
void append_number(Integer value, Out& out) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// The library's shortest round-trip form ("0.5", "1.0", "1e+20"); "null" for
// a value that is not finite.
std::size_t format_double(double value, std::array<char, 64>& buf);

template <class Out>
void append_double(double value, Out& out) {
  std::array<char, 64> buf;
  out.append(buf.data(), format_double(value, buf));
}

template <class Out>
void append_canonical(JsonRef value, Out& out);

namespace json_out_detail {

struct Placed {
  std::string_view key;
  JsonRef value;
};

// Members in ascending key order, ties in text order; objects up to this
// many members are sorted on the stack.
inline constexpr std::size_t kSortedOnStack = 32;

// Calls fn(key, value) for each distinct key of `object` in ascending
// order, with the key's last value, leaving out the key `skipped` (when
// not null); then returns. Recursion goes as deep as the document nests,
// which its reader bounds.
template <class Fn>
void each_sorted_member(JsonRef object, const std::string_view* skipped, Fn&& fn) {
  std::array<Placed, kSortedOnStack> on_stack;
  PooledVector<Placed> on_pool;
  Placed* list = on_stack.data();
  if (object.size() > kSortedOnStack) {
    on_pool.resize(static_cast<std::size_t>(object.size()));
    list = on_pool.data();
  }
  std::size_t n = 0;
  for (const auto& member : object.members())
    if (skipped == nullptr || member.key != *skipped) list[n++] = {member.key, member.value};
  std::sort(list, list + n, [](const Placed& a, const Placed& b) {
    return a.key != b.key ? a.key < b.key : a.value.position() < b.value.position();
  });
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && list[i + 1].key == list[i].key) continue;  // a later value of the same key follows
    fn(list[i].key, list[i].value);
  }
}

}  // namespace json_out_detail

template <class Out>
void append_canonical(JsonRef value, Out& out) {
  switch (value.kind()) {
    case JsonKind::Null:
    case JsonKind::Key:
      out += "null";
      return;
    case JsonKind::Bool:
      out += value.is_true() ? "true" : "false";
      return;
    case JsonKind::Unsigned:
      append_number(value.unsigned_value(), out);
      return;
    case JsonKind::Signed:
      append_number(value.signed_value(), out);
      return;
    case JsonKind::Float:
      append_double(value.float_value(), out);
      return;
    case JsonKind::String:
      append_string(value.text(), out);
      return;
    case JsonKind::Array: {
      out += '[';
      bool first = true;
      for (const JsonRef item : value.items()) {
        if (!first) out += ',';
        first = false;
        append_canonical(item, out);
      }
      out += ']';
      return;
    }
    case JsonKind::Object: {
      out += '{';
      bool first = true;
      json_out_detail::each_sorted_member(value, nullptr, [&](std::string_view key, JsonRef member) {
        if (!first) out += ',';
        first = false;
        append_string(key, out);
        out += ':';
        append_canonical(member, out);
      });
      out += '}';
      return;
    }
  }
}

// An object with the member `key` set to the string `text`, added where it
// was missing: what the library writes after `value[key] = text`.
template <class Out>
void append_canonical_with(JsonRef object, std::string_view key, std::string_view text, Out& out) {
  out += '{';
  bool first = true, placed = false;
  const auto put_key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    append_string(name, out);
    out += ':';
  };
  json_out_detail::each_sorted_member(object, &key, [&](std::string_view name, JsonRef member) {
    if (!placed && key < name) {
      put_key(key);
      append_string(text, out);
      placed = true;
    }
    put_key(name);
    append_canonical(member, out);
  });
  if (!placed) {
    put_key(key);
    append_string(text, out);
  }
  out += '}';
}

}  // namespace tessik::local_router::codec
