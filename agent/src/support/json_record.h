// The strict record reader: maps a JSON document onto plain structs, refusing
// unknown, repeated and missing fields and values of the wrong type, with
// messages such as
//   unknown field `x`, expected `rules` or `killSwitch` at line 3 column 5
//   invalid type: null, expected struct NoArgs
//
// A type takes part by declaring, next to itself, a schema function found by
// argument-dependent lookup:
//
//   struct PathArgs { std::string path; };
//   inline auto json_schema(json::Tag<PathArgs>) {
//     return json::record<PathArgs>("PathArgs", {.array_form = true},
//                                   json::field("path", &PathArgs::path));
//   }
//   enum class Decision { Allow, Ask, Deny };
//   inline auto json_schema(json::Tag<Decision>) {
//     return json::enumeration<Decision>("Decision", {{{"allow", Decision::Allow}, ...}});
//   }
//
// A type that is neither a record nor an enumeration can declare, found the
// same way, `json::Check json_read(const json::Node&, T&)` to read itself.
//
// `std::optional` fields may be missing or null; `field_or_default` keeps the
// struct's own default when the key is missing.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_tree.h"
#include "support/result.h"

namespace tessik::support::json {

template <class T>
struct Tag {};

// A refusal and where in the text it was found.
struct ReadError {
  std::string message;
  Position position;
};
using Check = std::optional<ReadError>;

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  bool defaulted = false;
  Check (*reader)(const Node&, M&) = nullptr;  // replaces the type's own reading
};

// A field that must be present (unless its type is std::optional).
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member, false, nullptr};
}
// A field that keeps the struct's default value when missing.
template <class T, class M>
constexpr Field<T, M> field_or_default(std::string_view name, M T::*member) {
  return {name, member, true, nullptr};
}
// A field read by a function of its own.
template <class T, class M>
constexpr Field<T, M> field_with(std::string_view name, M T::*member, Check (*reader)(const Node&, M&),
                                 bool defaulted = false) {
  return {name, member, defaulted, reader};
}

struct RecordOptions {
  bool array_form = false;      // accept an array of the fields in declaration order
  bool ignore_unknown = false;  // skip keys the record does not name
};

template <class T, class... F>
struct RecordSchema {
  std::string_view name;
  RecordOptions options;
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr RecordSchema<T, F...> record(std::string_view name, RecordOptions options, F... fields) {
  return {name, options, std::tuple<F...>(fields...)};
}

template <class E>
struct Variant {
  std::string_view name;
  E value;
};

template <class E, std::size_t N>
struct EnumSchema {
  std::string_view name;
  std::array<Variant<E>, N> variants;
};

template <class E, std::size_t N>
constexpr EnumSchema<E, N> enumeration(std::string_view name, const Variant<E> (&variants)[N]) {
  EnumSchema<E, N> schema{name, {}};
  for (std::size_t i = 0; i < N; ++i) schema.variants[i] = variants[i];
  return schema;
}

template <class T>
concept HasSchema = requires { json_schema(Tag<T>{}); };

// The JSON name of an enumeration value.
template <class E>
  requires HasSchema<E>
std::string_view variant_name(E value) {
  for (const auto& v : json_schema(Tag<E>{}).variants)
    if (v.value == value) return v.name;
  return {};
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V>
struct is_string_map<std::map<std::string, V>> : std::true_type {};
template <class V>
struct is_string_map<std::unordered_map<std::string, V>> : std::true_type {};

template <class T>
struct is_enum_schema : std::false_type {};
template <class E, std::size_t N>
struct is_enum_schema<EnumSchema<E, N>> : std::true_type {};

template <class T>
constexpr bool is_enum_type = [] {
  if constexpr (HasSchema<T>) return is_enum_schema<std::remove_cvref_t<decltype(json_schema(Tag<T>{}))>>::value;
  return false;
}();

// How serde-style messages describe a value that was not expected.
std::string describe_unexpected(const Node& node);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count);
Position type_error_position(const Node& node);

inline ReadError invalid_type(const Node& node, std::string_view expected) {
  return {"invalid type: " + describe_unexpected(node) + ", expected " + std::string(expected),
          type_error_position(node)};
}

template <class V>
std::string expected_name() {
  if constexpr (std::is_same_v<V, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<V, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<V, double> || std::is_same_v<V, float>) {
    return "f64";
  } else if constexpr (std::is_integral_v<V>) {
    std::string name(1, std::is_signed_v<V> ? 'i' : 'u');
    name += std::to_string(sizeof(V) * 8);
    return name;
  } else if constexpr (is_vector<V>::value) {
    return "a sequence";
  } else if constexpr (is_string_map<V>::value) {
    return "a map";
  } else if constexpr (is_optional<V>::value) {
    return expected_name<typename V::value_type>();
  } else if constexpr (is_enum_type<V>) {
    return "enum " + std::string(json_schema(Tag<V>{}).name);
  } else if constexpr (HasSchema<V>) {
    return "struct " + std::string(json_schema(Tag<V>{}).name);
  } else {
    return "any value";
  }
}

template <class V>
Check read_into(const Node& node, V& out);

template <class V>
Check read_integer(const Node& node, V& out) {
  const auto out_of_range = [&](std::string shown) {
    return ReadError{"invalid value: integer `" + shown + "`, expected " + expected_name<V>(), node.end};
  };
  if (node.kind == Kind::Unsigned) {
    if (node.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<V>::max()))
      return out_of_range(std::to_string(node.unsigned_value));
    out = static_cast<V>(node.unsigned_value);
    return std::nullopt;
  }
  if (node.kind == Kind::Signed) {
    if constexpr (std::is_signed_v<V>) {
      if (node.signed_value >= static_cast<std::int64_t>(std::numeric_limits<V>::min())) {
        out = static_cast<V>(node.signed_value);
        return std::nullopt;
      }
    }
    return out_of_range(std::to_string(node.signed_value));
  }
  return invalid_type(node, expected_name<V>());
}

template <class E, std::size_t N>
Check read_enum(const Node& node, E& out, const EnumSchema<E, N>& schema) {
  if (node.kind != Kind::String) return invalid_type(node, "enum " + std::string(schema.name));
  for (const auto& v : schema.variants) {
    if (v.name == node.text) {
      out = v.value;
      return std::nullopt;
    }
  }
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = schema.variants[i].name;
  return ReadError{"unknown variant `" + node.text + "`, expected " + one_of(names.data(), N), node.end};
}

template <class T, class M>
Check read_field(const Node& node, T& out, const Field<T, M>& f) {
  if (f.reader) return f.reader(node, out.*(f.member));
  return read_into(node, out.*(f.member));
}

template <class T, class... F>
Check read_record(const Node& node, T& out, const RecordSchema<T, F...>& schema) {
  constexpr std::size_t n = sizeof...(F);
  std::array<std::string_view, n> names{};
  std::apply([&](const auto&... f) {
    std::size_t i = 0;
    ((names[i++] = f.name), ...);
  }, schema.fields);

  // Runs `fn` on the field with index `index`.
  auto visit_field = [&](std::size_t index, auto&& fn) -> Check {
    Check result;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((i++ == index ? (void)(result = fn(f)) : (void)0), ...); }, schema.fields);
    return result;
  };

  if (node.kind == Kind::Array && schema.options.array_form) {
    const std::string expected = "struct " + std::string(schema.name) + " with " + std::to_string(n) +
                                 (n == 1 ? " element" : " elements");
    for (std::size_t i = 0; i < n; ++i) {
      if (i < node.items.size()) {
        if (auto e = visit_field(i, [&](const auto& f) { return read_field(node.items[i], out, f); })) return e;
      } else {
        auto e = visit_field(i, [&](const auto& f) -> Check {
          if (f.defaulted) return std::nullopt;
          return ReadError{"invalid length " + std::to_string(node.items.size()) + ", expected " + expected,
                           node.end};
        });
        if (e) return e;
      }
    }
    if (node.items.size() > n)
      return ReadError{"invalid length " + std::to_string(node.items.size()) + ", expected fewer elements in array",
                       node.end};
    return std::nullopt;
  }
  if (node.kind != Kind::Object) return invalid_type(node, "struct " + std::string(schema.name));

  std::array<bool, n> seen{};
  for (const auto& member : node.members) {
    std::size_t index = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (names[i] == member.key) {
        index = i;
        break;
      }
    }
    if (index == n) {
      if (schema.options.ignore_unknown) continue;
      if (n == 0) return ReadError{"unknown field `" + member.key + "`, there are no fields", member.key_end};
      return ReadError{"unknown field `" + member.key + "`, expected " + one_of(names.data(), n), member.key_end};
    }
    if (seen[index]) return ReadError{"duplicate field `" + member.key + "`", member.key_end};
    seen[index] = true;
    if (auto e = visit_field(index, [&](const auto& f) { return read_field(member.value, out, f); })) return e;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    auto e = visit_field(i, [&](const auto& f) -> Check {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (f.defaulted) return std::nullopt;
      if constexpr (is_optional<M>::value) {
        out.*(f.member) = std::nullopt;
        return std::nullopt;
      } else {
        return ReadError{"missing field `" + std::string(f.name) + "`", node.end};
      }
    });
    if (e) return e;
  }
  return std::nullopt;
}

template <class V>
Check read_into(const Node& node, V& out) {
  if constexpr (std::is_same_v<V, Node>) {
    out = node;
  } else if constexpr (std::is_same_v<V, nlohmann::json>) {
    out = to_value(node);
  } else if constexpr (is_optional<V>::value) {
    if (node.kind == Kind::Null) {
      out = std::nullopt;
    } else {
      typename V::value_type inner{};
      if (auto e = read_into(node, inner)) return e;
      out = std::move(inner);
    }
  } else if constexpr (std::is_same_v<V, bool>) {
    if (node.kind != Kind::Bool) return invalid_type(node, expected_name<V>());
    out = node.boolean;
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (node.kind != Kind::String) return invalid_type(node, expected_name<V>());
    out = node.text;
  } else if constexpr (std::is_floating_point_v<V>) {
    switch (node.kind) {
      case Kind::Float:
        out = static_cast<V>(node.float_value);
        break;
      case Kind::Unsigned:
        out = static_cast<V>(node.unsigned_value);
        break;
      case Kind::Signed:
        out = static_cast<V>(node.signed_value);
        break;
      default:
        return invalid_type(node, expected_name<V>());
    }
  } else if constexpr (std::is_integral_v<V>) {
    return read_integer(node, out);
  } else if constexpr (is_vector<V>::value) {
    if (node.kind != Kind::Array) return invalid_type(node, expected_name<V>());
    out.clear();
    out.reserve(node.items.size());
    for (const auto& item : node.items) {
      typename V::value_type value{};
      if (auto e = read_into(item, value)) return e;
      out.push_back(std::move(value));
    }
  } else if constexpr (is_string_map<V>::value) {
    if (node.kind != Kind::Object) return invalid_type(node, expected_name<V>());
    out.clear();
    for (const auto& member : node.members) {
      typename V::mapped_type value{};
      if (auto e = read_into(member.value, value)) return e;
      out[member.key] = std::move(value);  // a repeated key keeps its last value
    }
  } else if constexpr (HasSchema<V>) {
    const auto schema = json_schema(Tag<V>{});
    if constexpr (is_enum_schema<std::remove_cvref_t<decltype(schema)>>::value) {
      return read_enum(node, out, schema);
    } else {
      return read_record(node, out, schema);
    }
  } else if constexpr (requires(V& v) { { json_read(node, v) } -> std::same_as<Check>; }) {
    return json_read(node, out);
  } else {
    static_assert(sizeof(V) == 0, "this type cannot be read from JSON; give it a json_schema");
  }
  return std::nullopt;
}

inline Error to_error(const ReadError& e) { return Error{e.message + position_suffix(e.position)}; }

}  // namespace detail

// Reads a T from a parsed document.
template <class T>
Result<T> read(const Node& node) {
  T out{};
  if (auto e = detail::read_into(node, out)) return detail::to_error(*e);
  return out;
}

// Parses the text and reads a T from it.
template <class T>
Result<T> read_text(std::string_view text) {
  auto node = parse(text);
  if (!node) return std::move(node).take_error();
  return read<T>(*node);
}

// Reads a T from a value that was already parsed (no positions in messages).
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  return read<T>(from_value(value));
}

}  // namespace tessik::support::json
