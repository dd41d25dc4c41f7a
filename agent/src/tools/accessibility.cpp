/*
 * Turns the front window's accessibility tree into JSON for a model, and presses or clicks one
 * element of it. `ui_describe` and `ui_click` check their arguments, then hand the blocking work
 * to the thread the accessibility service names. There both rely on `walk`, which spends the node
 * budget of a shared `Walk` and yields two results at once: the nested tree that describing prints
 * and the flat `visited` list that clicking searches. Describing looks past this program's own
 * window to the one behind it, while clicking refuses if that window is still in front.
 */
#include "tools/accessibility.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/async.h"
#include "support/text.h"
#include "tools/arguments.h"
#include "tools/catalogue.h"
#include "tools/input.h"
#include "tools/own_window_guard.h"

namespace tessik::tools::accessibility {

namespace {

using nlohmann::json;
using platform::AxValue;

// A fraction's shortest decimal, written without an exponent.
std::string plain_decimal(double value) {
  std::string shortest = fmt::format("{}", value);
  const auto e = shortest.find('e');
  // Without an exponent the text is plain already. "inf" and "nan" leave here too, as neither
  // holds an "e".
  if (e == std::string::npos) return shortest;
  const int exponent = std::stoi(shortest.substr(e + 1));
  std::string mantissa = shortest.substr(0, e);
  const bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  // Gathers the digits without their point and keeps its position apart, so the exponent only has
  // to shift `point`. 2.5e-07 gives "25" and point 1, then 1 - 7 = -6: six zeros after "0.", so
  // 0.00000025. 1.5e+20 gives point 21, so 19 zeros follow "15".
  std::string digits;
  int point = static_cast<int>(mantissa.size());
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.') {
      point = static_cast<int>(i);
      continue;
    }
    digits += mantissa[i];
  }
  point += exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

// Empty text becomes absent, so that `node_json` leaves its key out.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

json frame_json(const platform::Rect& r) { return {{"height", r.height}, {"width", r.width}, {"x", r.x}, {"y", r.y}}; }

// Recurses into the children; an absent field or an empty child list gets no key rather than a
// null.
json node_json(const Node& node) {
  json out = {{"role", node.role}};
  if (node.title) out["title"] = *node.title;
  if (node.value) out["value"] = *node.value;
  if (node.description) out["description"] = *node.description;
  if (node.frame) out["frame"] = frame_json(*node.frame);
  if (node.enabled) out["enabled"] = *node.enabled;
  if (!node.children.empty()) {
    json children = json::array();
    for (const auto& child : node.children) children.push_back(node_json(child));
    out["children"] = std::move(children);
  }
  return out;
}

// Halves go away from zero: 22.5 gives 23 and -22.5 gives -23.
std::int32_t round_half_away(double value) { return static_cast<std::int32_t>(std::lround(value)); }

// The click procedure once the focus is off our windows: the element's
// press, or a click at its centre when the press fails.
Result<std::string> press_target(platform::Accessibility& accessibility, platform::InputSynthesis* input,
                                 platform::Workspace* workspace, const Query& query, const Permit& permit,
                                 const own_windows::Handover& handover) {
  // The window is read afresh after the handover, so the element is sought in what is in front
  // now, not in an earlier description.
  const auto front = TESSIK_TRY(frontmost_window(accessibility));
  if (front.pid == own_windows::own_pid()) return own_windows::refusal("click", "it is the application in front");
  Walk state;
  // Searches to the greatest depth whatever depth a description used, so matches deeper than it
  // showed count towards `query.index` too.
  state.max_depth = kDeepest;
  (void)walk(front.root, 0, state);
  std::uint32_t skipped = 0;
  const Visited* target = nullptr;
  for (const auto& v : state.visited) {
    if (!matches(query, v)) continue;
    // The index counts matches from zero in walk order: with index 2 the first two matches are
    // passed over and the third is taken.
    if (skipped++ < query.index) continue;
    target = &v;
    break;
  }
  if (!target) return fail("no matching element in {} (use ui_describe to see what is on screen)", front.app_name);
  // An element that does not report this state has no value here, which is not equal to false, so
  // it is still tried.
  if (target->enabled == false) return fail("the matching element is disabled");
  const std::string name = target->title.value_or(target->description.value_or(""));
  TESSIK_TRY(permit.act());
  const Status pressed = target->element->press();
  if (pressed) return fmt::format("Pressed {} \"{}\" in {}", target->role, name, front.app_name);
  // The frame is asked of the element again, not taken from the walk. Without a frame or an input
  // service no click is possible, and the press's own error is returned.
  const auto frame = target->element->frame();
  if (!frame || !input) return Error{describe_error(pressed.error(), "pressing the element")};
  const std::int32_t x = round_half_away(frame->x + frame->width * 0.5);
  const std::int32_t y = round_half_away(frame->y + frame->height * 0.5);
  // The click lands on whatever is on top there, which may be ours.
  if (workspace && workspace->has_window_at(own_windows::own_pid(), x, y))
    return own_windows::refusal("click", fmt::format("it covers the point ({}, {})", x, y));
  // The click is a second act after the failed press, so the permit is asked again; a refusal
  // leaves it unmade.
  TESSIK_TRY(permit.act());
  // Only onto the window approved (else the one in front), under nothing
  // else's.
  TESSIK_TRY(input::click_at(*input, x, y, input::keys_target(handover.approved)));
  return fmt::format("Clicked {} \"{}\" in {} at ({}, {}) (the press failed: {})", target->role, name, front.app_name,
                     x, y, pressed.error());
}

}  // namespace

std::string text_of(const AxValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* flag = std::get_if<bool>(&value)) return std::string(*flag ? "true" : "false");
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  const double d = std::get<double>(value);
  // The bounds are -2^63 and 2^63, the upper one excluded because int64 ends just below it.
  // Casting a double outside them would be undefined behaviour, so those values go to
  // `plain_decimal`, as do fractions, infinities and NaN. 3.0 gives "3".
  if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
    return std::to_string(static_cast<std::int64_t>(d));
  return plain_decimal(d);
}

// Absent stays absent; longer text is cut to `kTextChars`. `walk` cuts before it stores, so
// `matches` compares against the same text a description shows.
std::optional<std::string> shown_text(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return std::string(support::take_chars(*text, kTextChars));
}

std::string describe_error(std::string_view text, std::string_view doing) {
  return fmt::format("accessibility call failed while {} ({})", doing, text);
}

// The root starts as the application itself and is replaced by its focused window, else its main
// one. An application with neither still gives a tree, only without a title.
Result<FrontWindow> frontmost_window(platform::Accessibility& accessibility) {
  if (!accessibility.trusted()) return fail("{}", kAccessibilitySentence);
  auto app = accessibility.frontmost_application();
  if (!app) return fail("no frontmost application was found");
  FrontWindow front{app->name.value_or("(unknown app)"), app->pid, std::nullopt, app->element};
  auto window = app->element->focused_window();
  if (!window) window = app->element->main_window();
  if (window) {
    front.root = window;
    front.title = shown_text(window->title());
  }
  return front;
}

// Records an element before its children, so `visited` runs in the tree's reading order. It takes
// one from `state.remaining` without testing it: callers must make sure some is left, as the loop
// below does before each child.
Node walk(const std::shared_ptr<platform::AxElement>& element, std::uint32_t depth, Walk& state) {
  --state.remaining;
  Node node;
  node.role = shown_text(element->role()).value_or("AXUnknown");
  // A secure field's value is not even requested, so it reaches neither the reply nor `visited`,
  // and no label can match it.
  const bool secure = node.role == "AXSecureTextField";
  node.title = non_empty(shown_text(element->title()));
  if (!secure) {
    const auto value = element->value();
    node.value = non_empty(shown_text(value ? std::optional(text_of(*value)) : std::nullopt));
  }
  node.description = non_empty(shown_text(element->description()));
  node.enabled = element->enabled();
  node.frame = element->frame();
  // Children are fetched even at the depth limit, because only a non-empty list means that
  // something was cut. With `max_depth` 1 the root (depth 0) and its children (depth 1) are kept,
  // and any grandchild sets `truncated`.
  auto children = element->children();
  if (depth >= state.max_depth) {
    if (!children.empty()) state.truncated = true;
    children.clear();
  }
  state.visited.push_back({node.role, node.title, node.value, node.description, element, node.enabled});
  for (const auto& child : children) {
    // Tested only while another child is waiting, so a tree that uses up the budget exactly is not
    // marked as truncated.
    if (state.remaining == 0) {
      state.truncated = true;
      break;
    }
    node.children.push_back(walk(child, depth + 1, state));
  }
  return node;
}

// Label and role are lower-cased here because `matches` lower-cases only the element's side.
Result<Query> build_query(const json& args) {
  const auto parsed = TESSIK_TRY(parse<ClickArgs>(args));
  if (parsed.index > kLastIndex) return fail("invalid arguments: index must be between 0 and 500");
  Query query;
  query.index = parsed.index;
  if (parsed.label) query.label = support::to_lower(TESSIK_TRY(bounded("label", *parsed.label, kTextChars)));
  if (parsed.role) {
    const auto trimmed = support::trim_unicode(*parsed.role);
    if (support::count_chars(trimmed) > 60) return fail("invalid arguments: role is longer than 60 characters");
    // A blank role counts as none given. "Button" and "AXButton" both become "axbutton".
    if (!trimmed.empty()) {
      std::string role = support::to_lower(trimmed);
      if (!role.starts_with("ax")) role = "ax" + role;
      query.role = std::move(role);
    }
  }
  if (!query.label && !query.role)
    return fail("invalid arguments: give a label, a role, or both (use ui_describe to see what is on screen)");
  return query;
}

// The role must be equal as a whole, while the label may be any part of the title, value or
// description. When both are given, both must hold.
bool matches(const Query& query, const Visited& visited) {
  if (query.role && support::to_lower(visited.role) != *query.role) return false;
  if (!query.label) return true;
  for (const auto* text : {&visited.title, &visited.value, &visited.description})
    if (*text && support::to_lower(**text).find(*query.label) != std::string::npos) return true;
  return false;
}

// Does not test `trusted()` itself, so the caller must have done so, as `describe` does. Without a
// workspace no window can be found and the call fails.
Result<FrontWindow> window_behind_ours(platform::Accessibility& accessibility, platform::Workspace* workspace) {
  const auto other = workspace ? workspace->topmost_window_except(own_windows::own_pid()) : std::nullopt;
  if (!other) return fail("Tessik's own window is in front and no other application's window is open");
  const std::string name = other->app.name.empty() ? "the application behind it" : other->app.name;
  const auto app = accessibility.application(other->app.pid);
  if (!app || !app->element) return fail("{} cannot be read through the accessibility service", name);
  FrontWindow front{app->name.value_or(name), app->pid, std::nullopt, app->element};
  // The window itself where the service shows its title; the one that
  // application has active (or its first) otherwise.
  std::shared_ptr<platform::AxElement> window;
  // An empty title is not compared, since it would pick out an untitled child that need not be the
  // window found.
  for (const auto& child : app->element->children())
    if (!other->title.empty() && child->title() == other->title) window = child;
  if (!window) window = app->element->focused_window();
  if (!window) window = app->element->main_window();
  if (window) {
    front.root = window;
    front.title = shown_text(window->title());
  }
  return front;
}

Result<std::string> describe(platform::Accessibility& accessibility, platform::Workspace* workspace,
                             std::uint32_t max_depth) {
  if (!accessibility.trusted()) return fail("{}", kAccessibilitySentence);
  // This program's own window tells the model nothing about the
  // application it is to act on: the one behind it is described instead.
  bool behind_ours = workspace && workspace->frontmost_pid() == own_windows::own_pid();
  auto front = behind_ours ? window_behind_ours(accessibility, workspace) : frontmost_window(accessibility);
  // Asks again by the accessibility service's own answer: there may be no workspace, or our window
  // may have come to the front since the first test.
  if (front && front->pid == own_windows::own_pid()) {
    behind_ours = true;
    front = window_behind_ours(accessibility, workspace);
  }
  if (!front) return std::move(front).take_error();
  Walk state;
  state.max_depth = max_depth;
  const Node tree = walk(front->root, 0, state);
  json out;
  out["app"] = {{"name", front->app_name}, {"pid", front->pid}};
  // Each visit took one from the budget, so the difference is the number of nodes in the tree,
  // root included.
  out["nodeCount"] = kNodeBudget - state.remaining;
  if (behind_ours) out["note"] = kBehindOurs;
  out["tree"] = node_json(tree);
  out["truncated"] = state.truncated;
  out["window"] = front->title ? json(*front->title) : json(nullptr);
  // The texts come from other programs; with the default handler, invalid UTF-8 would make `dump`
  // throw, while `replace` substitutes U+FFFD.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The permit is checked before `keep_off` is called. Its handover then serves twice: the fallback
// click takes the approved window from it, and `noted` combines it with the outcome.
Result<std::string> click(platform::Accessibility& accessibility, platform::InputSynthesis* input,
                          platform::Workspace* workspace, const Query& query, const Permit& permit) {
  TESSIK_TRY(permit.check());
  const auto handover = TESSIK_TRY(own_windows::keep_off(workspace, permit, "click"));
  return own_windows::noted(press_target(accessibility, input, workspace, query, permit, handover), handover);
}

support::awaitable<Result<std::string>> ui_describe(const json& args, const Services& services) {
  auto parsed = parse<DescribeArgs>(args);
  if (!parsed) co_return std::move(parsed).take_error();
  if (parsed->max_depth == 0 || parsed->max_depth > kDeepest)
    co_return fail("invalid arguments: maxDepth must be between 1 and 12");
  if (!services.accessibility) co_return not_available("ui_describe");
  // Copies the handles instead of referring to `services`, so the work does not depend on the
  // caller's references while it runs on the other thread.
  auto work = [accessibility = services.accessibility, workspace = services.workspace, depth = parsed->max_depth] {
    return describe(*accessibility, workspace.get(), depth);
  };
  co_return co_await support::run_blocking(services.accessibility->thread(), std::move(work));
}

support::awaitable<Result<std::string>> ui_click(const json& args, const Services& services, Permit permit) {
  auto query = build_query(args);
  if (!query) co_return std::move(query).take_error();
  if (!services.accessibility) co_return not_available("ui_click");
  // `input` and `workspace` may be null and are passed on as such; without `input`, `press_target`
  // can only press.
  auto work = [accessibility = services.accessibility, input = services.input, workspace = services.workspace,
               wanted = std::move(*query),
               permit] { return click(*accessibility, input.get(), workspace.get(), wanted, permit); };
  co_return co_await support::run_blocking(services.accessibility->thread(), std::move(work));
}

}  // namespace tessik::tools::accessibility
