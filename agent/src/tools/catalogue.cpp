#include "tools/catalogue.h"

#include <array>

namespace tessik::tools {

namespace {

constexpr std::array<CatalogueEntry, 28> kCatalogue{{
    {"open_url", Risk::Write},
    {"open_app", Risk::Write},
    {"list_directory", Risk::Read},
    {"read_text_file", Risk::Read},
    {"write_text_file", Risk::Destructive},
    {"run_shortcut", Risk::Write},
    {"run_applescript", Risk::Destructive},
    {"run_jxa", Risk::Destructive},
    {"take_screenshot", Risk::Read},
    {"point_on_screen", Risk::Read},
    {"read_clipboard", Risk::Read},
    {"write_clipboard", Risk::Write},
    {"list_running_apps", Risk::Read},
    {"list_windows", Risk::Read},
    {"focus_app", Risk::Write},
    {"quit_app", Risk::Write},
    {"ui_describe", Risk::Read},
    {"ui_click", Risk::Write},
    {"ui_type", Risk::Write},
    {"press_keys", Risk::Write},
    {"system_setting", Risk::Write},
    {"calendar_list_events", Risk::Read},
    {"calendar_create_event", Risk::Write},
    {"reminders_create", Risk::Write},
    {"notes_create", Risk::Write},
    {"mail_send", Risk::Destructive},
    {"messages_send", Risk::Destructive},
    {"spotlight_search", Risk::Read},
}};

}  // namespace

std::string_view display_name(Risk risk) {
  switch (risk) {
    case Risk::Read:
      return "Read";
    case Risk::Write:
      return "Write";
    case Risk::Destructive:
      return "Destructive";
  }
  return "Destructive";
}

std::string_view json_name(Risk risk) { return support::json::variant_name(risk); }

std::span<const CatalogueEntry> catalogue() { return kCatalogue; }

std::optional<Risk> tool_risk(std::string_view name) {
  // 28 short names: a linear scan is all it takes.
  for (const auto& entry : kCatalogue)
    if (entry.name == name) return entry.risk;
  return std::nullopt;
}

}  // namespace tessik::tools
