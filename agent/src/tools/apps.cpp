/*
 * Answers the application tools from the workspace service: JSON lists of applications and
 * windows, and requests to bring one application forward or to quit it. Each entry point checks
 * its arguments, then that a workspace service exists, and hands the work to the blocking pool, so
 * the coroutine does not wait on the window system itself. The work starts from a new running_apps
 * list, sorted on each call, and lookups by name go through find_app, which keeps that order. The
 * two jobs that change something ask the permit on entry and again right before they act.
 */
#include "tools/apps.h"

#include <unistd.h>

#include <algorithm>

#include "support/async.h"
#include "support/json_write.h"
#include "support/text.h"
#include "tools/arguments.h"
#include "tools/catalogue.h"
#include "tools/launch.h"

namespace tessik::tools::apps {

namespace {

using nlohmann::ordered_json;

// JSON has no form for NaN or infinity, so a coordinate that is not finite is written as null.
ordered_json number(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }

// Without a filter the windows of all running applications are listed. A filter can match several
// processes of one name, and then the windows of each are listed. A filter that matches nothing is
// an error, whereas a running application without windows just adds no entries.
Result<std::string> windows_of(platform::Workspace& workspace, const std::optional<std::string>& filter) {
  const auto apps = running_apps(workspace);
  const auto targets = filter ? find_app(apps, *filter) : apps;
  if (filter && targets.empty()) return fail("\"{}\" is not running", *filter);
  ordered_json entries = ordered_json::array();
  bool truncated = false;
  for (const auto& app : targets) {
    // Every target is read, so its error still ends the call past the cap.
    auto windows = TESSIK_TRY(workspace.app_windows(app.pid));
    for (const auto& w : windows) {
      // Exactly 200 windows leave `truncated` false; the 201st sets it and is dropped.
      if (entries.size() >= kMostWindows) {
        truncated = true;
        continue;
      }
      // ordered_json keeps the order of insertion, so the order of these assignments is the order
      // of the keys in the answer.
      ordered_json entry;
      entry["app"] = app.name;
      if (w.frame)
        entry["frame"] = {{"height", number(w.frame->height)},
                          {"width", number(w.frame->width)},
                          {"x", number(w.frame->x)},
                          {"y", number(w.frame->y)}};
      else
        entry["frame"] = nullptr;
      entry["minimized"] = w.minimized;
      entry["pid"] = app.pid;
      entry["title"] = w.title;
      entries.push_back(std::move(entry));
    }
  }
  ordered_json out;
  out["truncated"] = truncated;
  out["windows"] = std::move(entries);
  return support::json::compact(out);
}

}  // namespace

// Sorts a list of indices and not the entries, so each name is lowered once and `lowered` stays
// aligned with `out` during the sort. With pid 7 in front, Mail (3), zed (7) and files (5) come
// out as zed, files, Mail.
std::vector<AppInfo> sort_apps(const std::vector<platform::RunningApp>& apps, std::optional<std::int32_t> front) {
  std::vector<AppInfo> out;
  out.reserve(apps.size());
  // When no front pid is known, every entry gets false here and the name alone decides the order.
  for (const auto& a : apps) out.push_back({a.name, a.app_id, a.pid, front && *front == a.pid});
  std::vector<std::string> lowered;
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    order[i] = i;
    lowered.push_back(support::to_lower(out[i].name));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (out[a].frontmost != out[b].frontmost) return out[a].frontmost;
    return lowered[a] < lowered[b];  // bytes, unsigned: a prefix sorts first
  });
  std::vector<AppInfo> sorted;
  sorted.reserve(out.size());
  // `order` holds each index exactly once, so no entry is moved from twice.
  for (const auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

std::vector<AppInfo> running_apps(platform::Workspace& workspace) {
  return sort_apps(workspace.running_apps(), workspace.frontmost_pid());
}

// The whole string must be equal: "fire" does not find "Firefox". An entry without a bundle id can
// match by name only.
std::vector<AppInfo> find_app(const std::vector<AppInfo>& apps, std::string_view query) {
  const std::string wanted = support::to_lower(query);
  std::vector<AppInfo> found;
  for (const auto& a : apps)
    if (support::to_lower(a.name) == wanted || (a.bundle_id && support::to_lower(*a.bundle_id) == wanted))
      found.push_back(a);
  return found;
}

std::string apps_json(const std::vector<AppInfo>& apps) {
  ordered_json list = ordered_json::array();
  for (const auto& a : apps) {
    ordered_json entry;
    entry["name"] = a.name;
    entry["bundleId"] = a.bundle_id ? ordered_json(*a.bundle_id) : ordered_json(nullptr);
    entry["pid"] = a.pid;
    entry["frontmost"] = a.frontmost;
    list.push_back(std::move(entry));
  }
  return support::json::compact(list);
}

support::awaitable<Result<std::string>> list_running_apps(const nlohmann::json& args, const Services& services) {
  if (auto parsed = parse<NoArgs>(args); !parsed) co_return std::move(parsed).take_error();
  if (!services.workspace) co_return not_available("list_running_apps");
  auto work = [workspace = services.workspace] { return apps_json(running_apps(*workspace)); };
  co_return co_await support::run_blocking(services.pool, std::move(work));
}

support::awaitable<Result<std::string>> list_windows(const nlohmann::json& args, const Services& services) {
  auto parsed = parse<WindowsArgs>(args);
  if (!parsed) co_return std::move(parsed).take_error();
  std::optional<std::string> filter;
  if (parsed->app) {
    const auto trimmed = support::trim_unicode(*parsed->app);
    // A blank filter counts as no filter and lists everything. The test must come before bounded,
    // which refuses an empty text.
    if (!trimmed.empty()) {
      auto checked = bounded("app", trimmed, kLongestAppFilter);
      if (!checked) co_return std::move(checked).take_error();
      filter = std::move(*checked);
    }
  }
  if (!services.workspace) co_return not_available("list_windows");
  auto work = [workspace = services.workspace, filter] { return windows_of(*workspace, filter); };
  co_return co_await support::run_blocking(services.pool, std::move(work));
}

support::awaitable<Result<std::string>> focus_app(const nlohmann::json& args, const Services& services, Permit permit) {
  auto name = launch::app_name(args);
  if (!name) co_return std::move(name).take_error();
  if (!services.workspace) co_return not_available("focus_app");
  // The window manager is asked on the blocking pool: its answers are round
  // trips to the X server.
  auto work = [workspace = services.workspace, wanted = std::move(*name), permit]() -> Result<std::string> {
    // Asked before the application list is read, so a refusal ends the job without any work on the
    // window manager.
    TESSIK_TRY(permit.check());
    const auto matches = find_app(running_apps(*workspace), wanted);
    if (matches.empty()) return fail("\"{}\" is not running; use open_app to start it", wanted);
    // Of several matches the first in sort order is taken, which is the frontmost one if it is
    // among them.
    const auto& app = matches.front();
    // Comes after the lookup, so a name that is not running fails without reaching this second
    // question.
    TESSIK_TRY(permit.act());
    if (auto activated = workspace->activate(app.pid); !activated)
      return fail("cannot bring {} to the front: {}", app.name, activated.error());
    return fmt::format("Brought {} to the front", app.name);
  };
  co_return co_await support::run_blocking(services.pool, std::move(work));
}

support::awaitable<Result<std::string>> quit_app(const nlohmann::json& args, const Services& services, Permit permit) {
  auto name = launch::app_name(args);
  if (!name) co_return std::move(name).take_error();
  if (!services.workspace) co_return not_available("quit_app");
  auto work = [workspace = services.workspace, wanted = std::move(*name), permit]() -> Result<std::string> {
    TESSIK_TRY(permit.check());
    const auto matches = find_app(running_apps(*workspace), wanted);
    if (matches.empty()) return fail("\"{}\" is not running", wanted);
    const auto self = static_cast<std::int32_t>(::getpid());
    // All matches are tested, although only the first is asked to quit, so a name shared with this
    // process is refused whatever the order of the list.
    for (const auto& m : matches)
      if (m.pid == self) return fail("refusing to quit Tessik itself");
    const auto& app = matches.front();
    TESSIK_TRY(permit.act());
    // The answer has two layers: no value is reported as already quit, and a value of false as a
    // request that was not accepted. True means only that the request went through, so the success
    // text does not claim that the application has closed.
    const auto asked = workspace->request_quit(app.pid);
    if (!asked) return fail("{} already quit", app.name);
    if (!*asked) return fail("{} did not accept the quit request", app.name);
    return fmt::format("Asked {} to quit; it may still prompt about unsaved work", app.name);
  };
  co_return co_await support::run_blocking(services.pool, std::move(work));
}

}  // namespace tessik::tools::apps
