/*
 * Serves two commands about the window that input goes to: one looks the window up and describes
 * it as JSON, the other hands a chosen window and its key to the runtime under a call id.
 */
#include "desktop/tools/input_target.h"

#include "desktop/app/app.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "tools/own_window_guard.h"

namespace tessik::desktop::tools {

boost::asio::awaitable<commands::Outcome> input_target_command(App& app, commands::Invocation call) {
  (void)call;
  // (Named, not a temporary of the co_await: GCC 12 destroys such a
  // temporary's captures twice.)
  auto look = [workspace = app.tool_services.workspace] {
    return tessik::tools::own_windows::input_target(workspace.get());
  };
  // The lookup runs away from the calling thread, with its own copy of the workspace handle.
  auto target = co_await support::run_blocking(app.blocking, std::move(look));
  if (!target) co_return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["window"] = target->window;
  out["app"] = target->app;
  out["title"] = target->title;
  out["broughtForward"] = target->brought_forward;
  out["key"] = target->key;
  co_return out;
}

commands::Outcome tool_input_window_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(call.managed(app.managed.tool_runtime, "runtime"));
  const auto id = TESSIK_TRY(call.arg<std::string>("id"));
  const auto window = TESSIK_TRY(call.arg<std::uint32_t>("window"));
  auto key = TESSIK_TRY(call.arg<std::string>("key"));
  // Reached only when all three arguments have been read, so a bad one names no window.
  runtime->name_input_window(id, tessik::tools::ApprovedWindow{window, std::move(key)});
  return nullptr;
}

}  // namespace tessik::desktop::tools
