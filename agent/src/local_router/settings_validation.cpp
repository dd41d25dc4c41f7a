/*
 * Checks the values a user can change in the settings and returns them in the form to store, or a
 * message that states the rule broken. Labels, model names and price keys are trimmed first, so
 * the checks and the stored values both use the trimmed text. The model list should be validated
 * before the prices, because prices are matched against its names exactly.
 */
#include "local_router/settings_validation.h"

#include <cmath>

#include "support/crypto.h"
#include "support/text.h"

namespace tessik::local_router {

namespace {

bool is_model_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '/' || c == '@' || c == '+' || c == '-';
}


}  // namespace

// The range is checked on the 32-bit value, since the cast alone would turn 70000 into 4464.
Result<std::uint16_t> validate_port(std::uint32_t port) {
  if (port < kMinPort || port > kMaxPort) return fail("port must be between {} and {}", kMinPort, kMaxPort);
  return static_cast<std::uint16_t>(port);
}

// Length is counted in characters after trimming, so a label of blanks alone is refused as empty.
Result<std::string> validate_label(std::string_view text) {
  const auto trimmed = support::trim_unicode(text);
  const auto chars = support::count_chars(trimmed);
  if (chars < 1 || chars > kMaxLabelChars || support::has_control_char(trimmed))
    return fail("name must be 1-60 characters without control characters");
  return std::string(trimmed);
}

bool is_valid_model_name(std::string_view name) {
  // Every allowed character is ASCII, so bytes and characters agree here.
  if (name.empty() || name.size() > kMaxModelNameChars) return false;
  for (char c : name)
    if (!is_model_name_char(c)) return false;
  return true;
}

Result<std::vector<std::string>> validate_models(const std::vector<std::string>& models) {
  if (models.empty()) return fail("add 1-{} model names", kMaxModels);
  std::vector<std::string> out;
  for (const auto& name : models) {
    const auto trimmed = support::trim_unicode(name);
    if (!is_valid_model_name(trimmed))
      return fail("model names may use letters, digits and . _ : / @ + - (1-100 characters)");
    // Repeats are dropped after trimming and the first one keeps its place: "a", " a " and "b"
    // give "a" and "b".
    if (std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.emplace_back(trimmed);
  }
  // The limit applies to the distinct names, so a longer list passes if its repeats bring it down
  // to the limit.
  if (out.size() > kMaxModels) return fail("add 1-{} model names", kMaxModels);
  return out;
}

Result<PriceMap> validate_prices(const std::vector<std::string>& models, const PriceMap& prices) {
  PriceMap out;
  for (const auto& [key, price] : prices) {  // ascending key order
    const std::string model(support::trim_unicode(key));
    if (std::find(models.begin(), models.end(), model) == models.end())
      return fail("a price was entered for \"{}\", which this connection does not list", clean_for_display(model));
    for (double value : {price.input_per_mtok, price.output_per_mtok}) {
      // NaN compares false with both bounds, so only the isfinite test catches it.
      if (!std::isfinite(value) || value < 0 || value > kMaxPrice)
        return fail("prices are US dollars per million tokens, from 0 to {}", kMaxPrice);
    }
    out[model] = price;  // a later key that trims to the same name wins
  }
  return out;
}

Result<QuotaLimits> validate_limits(const QuotaLimits& limits) {
  for (const auto& limit : {limits.requests_per_minute, limits.tokens_per_minute, limits.tokens_per_day}) {
    // An unset limit passes as unlimited, but an explicit 0 is refused.
    if (limit && (*limit < 1 || *limit > kMaxLimit))
      return fail("limits must be whole numbers from 1 to {}; leave a limit empty for unlimited", kMaxLimit);
  }
  return limits;
}

Result<std::string> generate_connection_id() {
  // random_bytes never hands out weak bytes: it stops the process instead.
  const std::string bytes = support::random_bytes(4);
  // Four bytes give the eight hex digits of the id. Nothing here compares it with the ids already
  // in use.
  return "conn-" + support::to_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Control characters go before the text is cut, so they do not use up the shown length. Copying
// the source bytes from start to pos keeps a character of several bytes whole: "a", a line break
// and "é" become "aé".
std::string clean_for_display(std::string_view text) {
  std::string cleaned;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = support::next_char(text, pos);
    if (!support::is_control_char(c)) cleaned.append(text.substr(start, pos - start));
  }
  return std::string(support::take_chars(cleaned, kMaxShownChars));
}

}  // namespace tessik::local_router
