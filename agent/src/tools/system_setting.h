// system_setting: reads or changes the output volume, the main display's
// brightness, dark mode, Do Not Disturb, and puts the display to sleep. The
// call's arguments become a plan first (pure); the plan then runs on the
// computer's settings and brightness.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "platform/brightness.h"
#include "platform/system_settings.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tools/permit.h"

namespace tessik::support {
class BlockingPool;
}

namespace tessik::tools::system {

enum class Setting { Volume, Brightness, DarkMode, DoNotDisturb, DisplaySleep };
// "volume", "brightness", "dark_mode", "do_not_disturb", "display_sleep"; an
// object with one of them as its only key and null as its value is read as
// that name too.
support::json::Check json_read(const support::json::Node& node, Setting& out);

// A boolean or a number; anything else is refused with "data did not match
// any variant of untagged enum SettingValue".
struct SettingValue {
  std::variant<bool, double> value;
};
support::json::Check json_read(const support::json::Node& node, SettingValue& out);

struct SettingArgs {
  Setting setting = Setting::Volume;
  std::optional<SettingValue> value;  // absent or null: read the setting
};
inline auto json_schema(support::json::Tag<SettingArgs>) {
  namespace json = support::json;
  return json::record<SettingArgs>("SettingArgs", {.array_form = true}, json::field("setting", &SettingArgs::setting),
                                   json::field("value", &SettingArgs::value));
}

enum class Action {
  ReadVolume,
  SetVolume,
  ReadBrightness,
  SetBrightness,
  ReadDarkMode,
  SetDarkMode,
  SetDoNotDisturb,
  SleepDisplay,
};

struct SettingPlan {
  Action action = Action::ReadVolume;
  std::uint8_t level = 0;  // SetVolume, SetBrightness: 0 to 100
  bool on = false;         // SetDarkMode, SetDoNotDisturb
  friend bool operator==(const SettingPlan&, const SettingPlan&) = default;
};

// What the call asks for. A level is the number rounded half away from zero
// (49.5 is 50), and must lie within 0 to 100 before rounding.
Result<SettingPlan> plan(const nlohmann::json& args);

// Runs the plan: "Output volume is {}", "Output volume set to {}",
// "Brightness is {}%", "Brightness set to {}%", "Dark mode is on|off",
// "Dark mode turned on|off", "Do Not Disturb turned on|off {how}",
// "Display put to sleep". Brightness runs on the blocking pool. A change
// is made only while the permit holds, asked right before it. The
// arguments are borrowed until the call completes.
support::awaitable<Result<std::string>> system_setting(const nlohmann::json& args, platform::SystemSettings& settings,
                                                       platform::Brightness& brightness, support::BlockingPool& pool,
                                                       Permit permit = Permit());

}  // namespace tessik::tools::system
