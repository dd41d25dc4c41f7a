// The accessibility tools: "ui_describe" returns the tree of the front
// application's focused window as JSON, "ui_click" finds one element of it
// by label and role and presses it. All accessibility work runs on the
// accessibility service's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/input_synthesis.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tools/permit.h"
#include "tools/services.h"

namespace tessik::tools::accessibility {

inline constexpr std::size_t kNodeBudget = 400;
inline constexpr std::size_t kTextChars = 200;
inline constexpr std::uint32_t kDefaultDepth = 6;
inline constexpr std::uint32_t kDeepest = 12;
inline constexpr std::uint32_t kLastIndex = 500;

// Wherever the accessibility tree cannot be reached.
inline constexpr std::string_view kAccessibilitySentence =
    "Accessibility permission is required. Enable Tessik (or the app that launched the agent, for example Terminal) "
    "under System Settings > Privacy & Security > Accessibility, then retry.";

struct Node {
  std::string role;
  std::optional<std::string> title, value, description;
  std::optional<platform::Rect> frame;
  std::optional<bool> enabled;
  std::vector<Node> children;
};

struct Visited {
  std::string role;
  std::optional<std::string> title, value, description;
  std::shared_ptr<platform::AxElement> element;
  std::optional<bool> enabled;
};

struct Walk {
  std::vector<Visited> visited;
  std::size_t remaining = kNodeBudget;
  std::uint32_t max_depth = kDefaultDepth;
  bool truncated = false;
};

// What "ui_click" looks for: lower-cased label and role (the role always
// beginning with "ax"), and how many matches to skip.
struct Query {
  std::optional<std::string> label;
  std::optional<std::string> role;
  std::uint32_t index = 0;
};

struct FrontWindow {
  std::string app_name;
  std::int32_t pid = 0;
  std::optional<std::string> title;
  std::shared_ptr<platform::AxElement> root;
};

struct DescribeArgs {
  std::uint32_t max_depth = kDefaultDepth;
};
inline auto json_schema(support::json::Tag<DescribeArgs>) {
  return support::json::record<DescribeArgs>("DescribeArgs", {.array_form = true},
                                             support::json::field_or_default("maxDepth", &DescribeArgs::max_depth));
}

struct ClickArgs {
  std::optional<std::string> label;
  std::optional<std::string> role;
  std::uint32_t index = 0;
};
inline auto json_schema(support::json::Tag<ClickArgs>) {
  return support::json::record<ClickArgs>(
      "ClickArgs", {.array_form = true}, support::json::field("label", &ClickArgs::label),
      support::json::field("role", &ClickArgs::role), support::json::field_or_default("index", &ClickArgs::index));
}

// The text form of a value: a text whole, "true"/"false", an integer, or
// the shortest decimal of a fraction without an exponent.
std::string text_of(const platform::AxValue& value);
// A text cut to 200 characters.
std::optional<std::string> shown_text(std::optional<std::string> text);

// "accessibility call failed while {doing} ({the service's text})".
std::string describe_error(std::string_view text, std::string_view doing);

// The front application's focused window, else its main window, else the
// application itself.
Result<FrontWindow> frontmost_window(platform::Accessibility& accessibility);

// The node of `element` and, depth first, of its children within the depth
// limit and the node budget.
Node walk(const std::shared_ptr<platform::AxElement>& element, std::uint32_t depth, Walk& state);

Result<Query> build_query(const nlohmann::json& args);
bool matches(const Query& query, const Visited& visited);

// What a description of the window behind this program's own says of it.
inline constexpr std::string_view kBehindOurs =
    "Tessik's own window was in front; this is the application window behind it";

// The topmost application window that is not this program's, as the
// service shows it.
Result<FrontWindow> window_behind_ours(platform::Accessibility& accessibility, platform::Workspace* workspace);

// The two procedures, run on the accessibility thread. The description is
// of the front application's window, or, when that is this program, of the
// window behind it (its "note" says so). The click asks the
// permit as it starts and right before the press (and before the click
// that stands in for a failed press), and acts on no window of this
// program: with a window service it hands the focus back first
// (tools/own_window_guard.h).
Result<std::string> describe(platform::Accessibility& accessibility, platform::Workspace* workspace,
                             std::uint32_t max_depth);
Result<std::string> click(platform::Accessibility& accessibility, platform::InputSynthesis* input,
                          platform::Workspace* workspace, const Query& query, const Permit& permit);

support::awaitable<Result<std::string>> ui_describe(const nlohmann::json& args, const Services& services);
support::awaitable<Result<std::string>> ui_click(const nlohmann::json& args, const Services& services,
                                                 Permit permit = Permit());

}  // namespace tessik::tools::accessibility
