/*
 * Turns one JSON call into a reading or a change of a computer setting and answers with a
 * sentence. The json_read overloads decode the name and the value, plan checks that the two fit
 * together, and system_setting carries out the resulting SettingPlan. Nothing on the computer is
 * touched until the whole call has been checked, so bad arguments fail with no side effect.
 * Changes carry the permit along; readings do not.
 */
#include "tools/system_setting.h"

#include <array>
#include <cmath>

#include "support/async.h"
#include "support/blocking.h"
#include "tools/arguments.h"
#include "tools/scripted_settings.h"

namespace tessik::tools::system {

namespace json = support::json;

namespace {

// The rows stand in the order of the Setting enumerators, because setting_name uses the enumerator
// as an index: DarkMode is 2 and row 2 is "dark_mode". A new setting goes in the same place in
// both.
constexpr std::array<json::Variant<Setting>, 5> kSettings{{
    {"volume", Setting::Volume},
    {"brightness", Setting::Brightness},
    {"dark_mode", Setting::DarkMode},
    {"do_not_disturb", Setting::DoNotDisturb},
    {"display_sleep", Setting::DisplaySleep},
}};

// Matches the name exactly, case included, and leaves `out` as it was when no row fits.
json::Check read_setting_name(const std::string& name, json::Position at, Setting& out) {
  for (const auto& v : kSettings) {
    if (v.name == name) {
      out = v.value;
      return std::nullopt;
    }
  }
  std::array<std::string_view, kSettings.size()> names;
  for (std::size_t i = 0; i < kSettings.size(); ++i) names[i] = kSettings[i].name;
  return json::ReadError{"unknown variant `" + name + "`, expected " + json::detail::one_of(names.data(), names.size()),
                         at};
}

std::string_view setting_name(Setting setting) { return kSettings[static_cast<std::size_t>(setting)].name; }

std::string_view on_off(bool on) { return on ? "on" : "off"; }

// A level from 0 to 100, rounded half away from zero.
Result<std::uint8_t> level_of(Setting setting, const SettingValue& value) {
  // The variant holds a bool or a double, so once a bool is refused the std::get below finds its
  // number.
  if (std::holds_alternative<bool>(value.value))
    return fail("invalid arguments: {} needs a number from 0 to 100", setting_name(setting));
  const double number = std::get<double>(value.value);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // 100.4 is refused here although it would round to 100.
  if (!(number >= 0 && number <= 100))
    return fail("invalid arguments: {} must be between 0 and 100", setting_name(setting));
  // The range check above makes the cast fit: 99.5 becomes 100 and 0.4 becomes 0.
  return static_cast<std::uint8_t>(std::round(number));
}

Result<bool> switch_of(Setting setting, const SettingValue& value) {
  if (!std::holds_alternative<bool>(value.value))
    return fail("invalid arguments: {} needs true or false", setting_name(setting));
  return std::get<bool>(value.value);
}

}  // namespace

json::Check json_read(const json::Node& node, Setting& out) {
  if (node.kind == json::Kind::String) return read_setting_name(node.text, node.end, out);
  if (node.kind == json::Kind::Object) {
    if (node.members.size() != 1)
      return json::ReadError{"invalid value: map, expected map with a single key", node.end};
    const auto& member = node.members.front();
    // The name is checked before its value, so an unknown key is reported first. `out` is already
    // set when a value other than null is refused, so it counts only if no error comes back.
    if (auto e = read_setting_name(member.key, member.key_end, out)) return e;
    if (member.value.kind != json::Kind::Null) return json::detail::invalid_type(member.value, "unit");
    return std::nullopt;
  }
  return json::detail::invalid_type(node, "enum Setting");
}

json::Check json_read(const json::Node& node, SettingValue& out) {
  switch (node.kind) {
    case json::Kind::Bool:
      out.value = node.boolean;
      return std::nullopt;
    case json::Kind::Signed:
      // Integers become doubles, so 40 and 40.0 give the same plan and level_of has one number
      // type to check.
      out.value = static_cast<double>(node.signed_value);
      return std::nullopt;
    case json::Kind::Unsigned:
      out.value = static_cast<double>(node.unsigned_value);
      return std::nullopt;
    case json::Kind::Float:
      out.value = node.float_value;
      return std::nullopt;
    default:
      return json::ReadError{"data did not match any variant of untagged enum SettingValue", node.end};
  }
}

Result<SettingPlan> plan(const nlohmann::json& args) {
  const auto parsed = TESSIK_TRY(parse<SettingArgs>(args));
  const auto& value = parsed.value;
  switch (parsed.setting) {
    case Setting::Volume:
      if (!value) return SettingPlan{.action = Action::ReadVolume};
      return SettingPlan{.action = Action::SetVolume, .level = TESSIK_TRY(level_of(parsed.setting, *value))};
    case Setting::Brightness:
      if (!value) return SettingPlan{.action = Action::ReadBrightness};
      return SettingPlan{.action = Action::SetBrightness, .level = TESSIK_TRY(level_of(parsed.setting, *value))};
    case Setting::DarkMode:
      if (!value) return SettingPlan{.action = Action::ReadDarkMode};
      return SettingPlan{.action = Action::SetDarkMode, .on = TESSIK_TRY(switch_of(parsed.setting, *value))};
    case Setting::DoNotDisturb:
      // There is no action that reads Do Not Disturb, so a missing value is an error here.
      if (!value) return fail("invalid arguments: do_not_disturb needs value true or false");
      return SettingPlan{.action = Action::SetDoNotDisturb, .on = TESSIK_TRY(switch_of(parsed.setting, *value))};
    case Setting::DisplaySleep:
      // Sleep has no state to choose, so a value that was parsed is ignored.
      return SettingPlan{.action = Action::SleepDisplay};
  }
  return fail("invalid arguments: unknown setting");
}

support::awaitable<Result<std::string>> system_setting(const nlohmann::json& args, platform::SystemSettings& settings,
                                                       platform::Brightness& brightness, support::BlockingPool& pool,
                                                       Permit permit) {
  const auto planned = plan(args);
  if (!planned) co_return Error{planned.error()};
  const SettingPlan p = *planned;
  // Holds its own copy of the permit and lets the settings service ask it at the moment of the
  // change, not just when the call starts.
  const support::MayGoOn go_ahead = [permit] { return permit.act(); };
  switch (p.action) {
    case Action::ReadVolume: {
      auto volume = co_await settings.read_volume();
      if (!volume) co_return std::move(volume).take_error();
      co_return fmt::format("Output volume is {}", *volume);
    }
    case Action::SetVolume: {
      auto volume = co_await settings.set_volume(p.level, go_ahead);
      if (!volume) co_return std::move(volume).take_error();
      // Reports the volume that set_volume gave back, not the level asked for.
      co_return fmt::format("Output volume set to {}", *volume);
    }
    case Action::ReadBrightness: {
      auto read = [&brightness] { return brightness.get(); };
      auto value = co_await support::run_blocking_result(pool, std::move(read), "tool task failed");
      if (!value) co_return std::move(value).take_error();
      const double raw = static_cast<double>(*value);
      // Scales 0 to 1 into a percentage and clamps it: 0.456 gives 46, 1.2 gives 100, and a
      // negative or NaN reading gives 0.
      const double percent = raw >= 0 ? std::min(std::round(raw * 100), 100.0) : 0.0;
      co_return fmt::format("Brightness is {}%", static_cast<int>(percent));
    }
    case Action::SetBrightness: {
      const float wanted = static_cast<float>(p.level) / 100.0f;
      auto write = [&brightness, wanted, permit]() -> Status {
        // Asked inside the pool's work, so a permit that lapses while the write waits for its turn
        // still stops it.
        TESSIK_TRY(permit.act());
        return brightness.set(wanted);
      };
      auto done = co_await support::run_blocking_result(pool, std::move(write), "tool task failed");
      if (!done) co_return std::move(done).take_error();
      // This is the level asked for; the brightness is not read back.
      co_return fmt::format("Brightness set to {}%", p.level);
    }
    case Action::ReadDarkMode: {
      auto dark = co_await settings.read_dark_mode();
      if (!dark) co_return std::move(dark).take_error();
      co_return fmt::format("Dark mode is {}", on_off(*dark));
    }
    case Action::SetDarkMode: {
      auto done = co_await settings.set_dark_mode(p.on, go_ahead);
      if (!done) co_return std::move(done).take_error();
      co_return fmt::format("Dark mode turned {}", on_off(p.on));
    }
    case Action::SetDoNotDisturb: {
      auto done = co_await settings.set_do_not_disturb(p.on, go_ahead);
      if (!done) co_return std::move(done).take_error();
      // The same sentence however this computer turned it: the caller reads
      // which Shortcut stands for the switch.
      co_return fmt::format("Do Not Disturb turned {} via the \"{}\" shortcut", on_off(p.on),
                            p.on ? kDoNotDisturbOnShortcut : kDoNotDisturbOffShortcut);
    }
    case Action::SleepDisplay: {
      auto done = co_await settings.sleep_display(go_ahead);
      if (!done) co_return std::move(done).take_error();
      co_return std::string("Display put to sleep");
    }
  }
  co_return fail("invalid arguments: unknown setting");
}

}  // namespace tessik::tools::system
