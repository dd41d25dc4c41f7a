/*
 * Gives risk levels their texts and builds the refusals for tools that cannot run, quoting at most
 * 60 characters of the tool's name so that a long one cannot swell the message.
 */
#include "tools/catalogue.h"

#include "support/text.h"

namespace tessik::tools {

namespace {

constexpr std::size_t kShownNameChars = 60;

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
  // Reached only by a value outside the enumerators above, which is labelled Destructive.
  return "Destructive";
}

std::string_view json_name(Risk risk) { return support::json::variant_name(risk); }

Error unsupported_tool(std::string_view tool) {
  return fail("this Mac does not support the tool \"{}\"", support::take_chars(tool, kShownNameChars));
}

Error not_available(std::string_view tool) {
  return fail("the tool \"{}\" is not available on this computer yet", support::take_chars(tool, kShownNameChars));
}

}  // namespace tessik::tools
