#include "local_router/codec/request_fields.h"

#include <cmath>

#include <fmt/format.h>

namespace tessik::local_router::codec {

CodecError invalid(std::string message, std::string param) {
  return CodecError{std::move(message), std::move(param), CodecErrorKind::Invalid};
}

CodecError unsupported(std::string message, std::string param) {
  return CodecError{std::move(message), std::move(param), CodecErrorKind::Unsupported};
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& map = object.get_ref<const Json::object_t&>();
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

Outcome<ToolSpec, CodecError> tool_spec(const Json& object, std::string_view schema_key, const std::string& path) {
  const std::string* name = string_member(object, "name");
  if (!non_empty_string(name)) return invalid("A tool needs a name.", path + ".name");
  const std::string* description = string_member(object, "description");
  const Json* schema = member(object, schema_key);
  const bool has_schema = schema != nullptr && schema->is_object();
  return ToolSpec{*name, description != nullptr ? *description : std::string(),
                  has_schema ? *schema : Json{{"type", "object"}, {"properties", Json::object()}}};
}

std::optional<std::uint64_t> unsigned_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Parsed text gives non-negative integers the unsigned kind; values built
  // in code may carry them as signed.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

Json input_object(const Json* value) {
  if (value != nullptr && value->is_object()) return *value;
  return Json::object();
}

Outcome<std::optional<std::vector<std::string>>, CodecError> stop_sequences(const Json* value,
                                                                             std::string_view name) {
  using Stops = std::optional<std::vector<std::string>>;
  const auto refused = [&] {
    return invalid(fmt::format("{} must be a string or a list of up to 4 strings.", name), std::string(name));
  };
  if (!given(value)) return Stops{};
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty()) return Stops{};
    return Stops{std::vector<std::string>{text}};
  }
  if (!value->is_array()) return refused();
  if (value->size() > 4) return refused();
  std::vector<std::string> stops;
  for (const auto& item : *value) {
    if (!item.is_string()) return refused();
    const auto& text = item.get_ref<const std::string&>();
    if (!text.empty()) stops.push_back(text);
  }
  if (stops.empty()) return Stops{};
  return Stops{std::move(stops)};
}

Outcome<std::optional<double>, CodecError> optional_number(const Json* value, std::string_view name, double min,
                                                           double max) {
  if (!given(value)) return std::optional<double>{};
  if (value->is_number()) {
    const double x = value->get<double>();
    if (std::isfinite(x) && min <= x && x <= max) return std::optional<double>{x};
  }
  // fmt writes 0.0, 1.0 and 2.0 in their shortest form: 0, 1, 2.
  return invalid(fmt::format("{} must be a number between {} and {}.", name, min, max), std::string(name));
}

Outcome<std::optional<std::uint64_t>, CodecError> optional_positive_int(const Json* value, std::string_view name) {
  using Count = std::optional<std::uint64_t>;
  if (!given(value)) return Count{};
  if (const auto n = unsigned_integer(*value)) {
    if (*n != 0) return Count{*n};
  } else if (value->is_number_float()) {
    constexpr double kLargestExact = 9007199254740991.0;  // 2^53 - 1
    const double x = value->get<double>();
    if (x >= 0 && x <= kLargestExact && std::trunc(x) == x && x != 0) return Count{static_cast<std::uint64_t>(x)};
  }
  return invalid(fmt::format("{} must be a positive integer.", name), std::string(name));
}

}  // namespace tessik::local_router::codec
