// Who asks for a tool call. The source name goes into every audit line of
// the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tools/approved_window.h"

namespace tessik::runtime {

// A call from the application's own pages (the `tool_execute` command).
struct Ui {
  // An approval recorded with `ToolRuntime::approve`: the user's consent.
  std::optional<std::string> approval_id{};
  // The assistant reply the call belongs to; interrupting that reply stops it.
  std::optional<std::string> run_id{};
  // The application window the approval card named as receiving the call's
  // keys or click: the input goes there or nowhere.
  std::optional<tools::ApprovedWindow> input_window{};
};

// A call claimed from the cloud service; the cloud carries the consent.
struct Cloud {};

using Authorization = std::variant<Ui, Cloud>;

// "ui" or "cloud".
inline std::string_view source_name(const Authorization& authorization) {
  return std::holds_alternative<Ui>(authorization) ? "ui" : "cloud";
}

}  // namespace tessik::runtime
