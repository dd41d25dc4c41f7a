// The fixed catalogue of the tools this computer offers, each with its risk
// class: the names-and-risks view of the tool table (tools/tool_table.h). A
// name outside it does not exist for the rest of the system.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "support/json_record.h"
#include "support/result.h"

namespace tessik::tools {

// How much harm a tool can do; the policy and the runtime gate decide what
// each class may do without the user's consent.
enum class Risk { Read, Write, Destructive };

// "Read", "Write", "Destructive": the form shown in sentences.
std::string_view display_name(Risk risk);
// "read", "write", "destructive": the form of JSON replies and audit lines.
std::string_view json_name(Risk risk);

inline auto json_schema(support::json::Tag<Risk>) {
  return support::json::enumeration<Risk>(
      "Risk", {{"read", Risk::Read}, {"write", Risk::Write}, {"destructive", Risk::Destructive}});
}

struct CatalogueEntry {
  std::string_view name;
  Risk risk;
};

// All tools in their fixed order.
std::span<const CatalogueEntry> catalogue();

// The tool's risk, or no value for a name outside the catalogue. Names match
// byte for byte: no trimming, no case folding.
std::optional<Risk> tool_risk(std::string_view name);

// "this Mac does not support the tool \"{}\"" with the first 60 characters of
// the name: a name outside the catalogue.
Error unsupported_tool(std::string_view tool);

// "the tool \"{}\" is not available on this computer yet": a catalogue tool
// whose services this computer does not have.
Error not_available(std::string_view tool);

}  // namespace tessik::tools
