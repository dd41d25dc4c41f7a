/*
 * Turns single fields of a client's body into checked values. Some readers answer a wrong type
 * with nothing or an empty default and leave any refusal to the caller; stop_sequences,
 * optional_number and optional_positive_int return a CodecError naming the field instead. In those
 * three a missing or null field succeeds with an empty optional, so a caller must test for success
 * first and for presence second.
 */
#include "local_router/codec/request_fields.h"

#include <fmt/format.h>

#include <cmath>

#include "local_router/codec/json_out.h"

namespace tessik::local_router::codec {

CodecError invalid(std::string message, std::string param) {
  return CodecError{std::move(message), std::move(param), CodecErrorKind::Invalid};
}

CodecError unsupported(std::string message, std::string param) {
  return CodecError{std::move(message), std::move(param), CodecErrorKind::Unsupported};
}

std::optional<std::string_view> string_member(JsonRef object, std::string_view key) {
  const JsonRef value = object.member(key);
  if (!value.is_string()) return std::nullopt;
  return value.text();
}

CodecError tool_needs_name(const std::string& path) { return invalid("A tool needs a name.", path + ".name"); }

std::optional<ToolSpec> tool_spec(JsonRef object, std::string_view schema_key) {
  const auto name = string_member(object, "name");
  if (!non_empty_string(name)) return std::nullopt;
  ToolSpec tool;
  tool.name = *name;
  tool.description = string_member(object, "description").value_or(std::string_view());
  if (const JsonRef schema = object.member(schema_key); schema.is_object()) {
    // append_canonical writes after the text already there, so the default has to be cleared first
    // or the two would run together.
    tool.parameters.clear();
    append_canonical(schema, tool.parameters);
  }
  return tool;
}

std::optional<std::uint64_t> unsigned_integer(JsonRef value) {
  if (value.kind() == JsonKind::Unsigned) return value.unsigned_value();
  // The reader gives non-negative integers the unsigned kind, but "-0" is a
  // signed zero.
  if (value.kind() == JsonKind::Signed && value.signed_value() >= 0)
    return static_cast<std::uint64_t>(value.signed_value());
  return std::nullopt;
}

ToolInput input_object(JsonRef value) {
  ToolInput input;
  if (value.is_object()) {
    input.text.clear();
    append_canonical(value, input.text);
  }
  return input;
}

Outcome<std::optional<Texts>, CodecError> stop_sequences(JsonRef value, std::string_view name) {
  using Stops = std::optional<Texts>;
  const auto refused = [&] {
    return invalid(fmt::format("{} must be a string or a list of up to 4 strings.", name), std::string(name));
  };
  if (!given(value)) return Stops{};
  if (value.is_string()) {
    if (value.text().empty()) return Stops{};
    Texts stops;
    stops.emplace_back(value.text());
    return Stops{std::move(stops)};
  }
  if (!value.is_array()) return refused();
  // The limit counts list entries before empty ones are skipped, so four texts and one "" make
  // five and are refused.
  if (value.size() > 4) return refused();
  Texts stops;
  for (const JsonRef item : value.items()) {
    if (!item.is_string()) return refused();
    if (!item.text().empty()) stops.emplace_back(item.text());
  }
  if (stops.empty()) return Stops{};
  return Stops{std::move(stops)};
}

Outcome<std::optional<double>, CodecError> optional_number(JsonRef value, std::string_view name, double min,
                                                           double max) {
  if (!given(value)) return std::optional<double>{};
  if (value.is_number()) {
    const double x = value.number();
    // NaN and infinity fail here. Both bounds are inclusive: with min 0 and max 2, the value 2
    // passes and 2.1 falls through to the refusal.
    if (std::isfinite(x) && min <= x && x <= max) return std::optional<double>{x};
  }
  // fmt writes 0.0, 1.0 and 2.0 in their shortest form: 0, 1, 2.
  return invalid(fmt::format("{} must be a number between {} and {}.", name, min, max), std::string(name));
}

Outcome<std::optional<std::uint64_t>, CodecError> optional_positive_int(JsonRef value, std::string_view name) {
  using Count = std::optional<std::uint64_t>;
  if (!given(value)) return Count{};
  if (const auto n = unsigned_integer(value)) {
    // An integer 0 leaves this branch without returning and reaches the refusal at the end; the
    // Float branch is not tried for it.
    if (*n != 0) return Count{*n};
  } else if (value.kind() == JsonKind::Float) {
    constexpr double kLargestExact = 9007199254740991.0;  // 2^53 - 1
    const double x = value.float_value();
    // The range is tested before the cast, which is undefined for a double the target type cannot
    // hold. 3.0 gives 3, while 2.5 is refused because trunc makes it 2.
    if (x >= 0 && x <= kLargestExact && std::trunc(x) == x && x != 0) return Count{static_cast<std::uint64_t>(x)};
  }
  return invalid(fmt::format("{} must be a positive integer.", name), std::string(name));
}

}  // namespace tessik::local_router::codec
