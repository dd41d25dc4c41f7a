#include "desktop/permissions/permissions_commands.h"

#include <exception>
#include <memory>
#include <utility>

#include "desktop/app.h"
#include "permissions/permissions.h"
#include "support/async.h"

namespace tessik::desktop::permissions {

namespace probes = tessik::permissions;

namespace {

// The probe work on the blocking pool; a task that fails itself replies with
// that failure's text.
template <class F>
boost::asio::awaitable<commands::Outcome> on_pool(App& app, F work) {
  try {
    co_return co_await support::run_blocking(app.blocking, std::move(work));
  } catch (const std::exception& e) {
    if (support::is_cancellation(e)) throw;
    co_return Error{e.what()};
  }
}

Result<std::shared_ptr<probes::PermissionProbe>> probe_of(App& app) {
  if (!app.tool_services.permissions) return fail("the permission probes are not available");
  return app.tool_services.permissions;
}

}  // namespace

boost::asio::awaitable<commands::Outcome> status_command(App& app, commands::Invocation call) {
  (void)call;
  auto probe = TESSIK_CO_TRY(probe_of(app));
  auto work = [probe = std::move(probe)]() -> commands::Outcome {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& status : probes::status(*probe)) list.push_back(probes::to_json(status));
    return list;
  };
  co_return co_await on_pool(app, std::move(work));
}

boost::asio::awaitable<commands::Outcome> request_command(App& app, commands::Invocation call) {
  const auto kind = TESSIK_CO_TRY(call.arg<probes::PermissionKind>("kind"));
  auto probe = TESSIK_CO_TRY(probe_of(app));
  auto work = [probe = std::move(probe), kind]() -> commands::Outcome {
    auto status = probes::request(*probe, kind);
    if (!status) return std::move(status).take_error();
    return probes::to_json(*status);
  };
  co_return co_await on_pool(app, std::move(work));
}

}  // namespace tessik::desktop::permissions
