// The one table of the tools this computer offers: each tool's name, risk
// class, the services it cannot run without and the function that runs it.
// The catalogue (names and risks, for the gate, the rules and the audit log),
// the dispatcher and the availability report all read it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "platform/launcher.h"
#include "policy/folder_policy.h"
#include "support/awaitable.h"
#include "support/result.h"
#include "tools/catalogue.h"
#include "tools/permit.h"
#include "tools/services.h"

namespace tessik::tools {

// What a tool needs beyond the blocking pool, the clipboard and the allowed
// folders, which every set of services has. A service left empty in
// `Services` makes the tool answer that it is not available; a program that
// is missing only shows in the availability report (the tool then fails with
// the sentence of the program it could not start).
enum Need : std::uint32_t {
  kNeedsNothing = 0,
  kNeedsScreen = 1u << 0,
  kNeedsWorkspace = 1u << 1,
  kNeedsInput = 1u << 2,
  kNeedsAccessibility = 1u << 3,
  kNeedsSettings = 1u << 4,
  kNeedsBrightness = 1u << 5,
  kNeedsCalendar = 1u << 6,  // the calendar store (EventKit on macOS)
  kNeedsTimeZone = 1u << 7,
  kNeedsClock = 1u << 8,
  kNeedsOsascript = 1u << 9,   // the script runner, a macOS program
  kNeedsShortcuts = 1u << 10,  // the Shortcuts program, a macOS program
};

// One admitted call, borrowed from the caller for as long as it runs. The
// tools that change something hand the permit to their blocking work.
struct ToolCall {
  platform::Launcher& launcher;
  const policy::Policy& folders;
  const Services& services;
  const std::string& tool;
  const nlohmann::json& args;
  const Permit& permit;
};

using ToolHandler = support::awaitable<Result<std::string>> (*)(const ToolCall& call);

struct ToolEntry {
  std::string_view name;
  Risk risk;
  std::uint32_t needs;  // Need flags
  ToolHandler run;
};

// All tools in the catalogue's fixed order.
std::span<const ToolEntry> tool_table();

// The tool's entry, or null for a name outside the table (byte for byte).
const ToolEntry* find_tool(std::string_view name);

// Whether `services` holds every service the tool needs (programs aside).
bool has_needed_services(const ToolEntry& tool, const Services& services);

}  // namespace tessik::tools
