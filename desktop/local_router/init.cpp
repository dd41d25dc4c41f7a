#include "desktop/local_router/init.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>
#include <exception>

#include "desktop/app/app.h"
#include "local_router/keys/key_store.h"
#include "local_router/router_status.h"

namespace tessik::desktop::local_router {

namespace asio = boost::asio;
using tessik::local_router::RouterManager;

namespace {

inline constexpr std::string_view kSettingsFile = "local-router.json";

support::awaitable<void> start_up(App& app, std::shared_ptr<RouterManager> router) {
  if (auto error = co_await router->autostart()) fmt::print(stderr, "local router did not start: {}\n", *error);
  co_await finish(app, router);
}

// Ends a background task of the router's: a failure is one line on
// standard error.
auto report_failure(std::string_view task) {
  return [task](std::exception_ptr failed) {
    if (!failed) return;
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      fmt::print(stderr, "local router: {} failed: {}\n", task, e.what());
    } catch (...) {
    }
  };
}

}  // namespace

support::awaitable<void> finish(App& app, std::shared_ptr<RouterManager> router) {
  const auto status = co_await router->status();
  app.events.emit(std::string(kChangedEvent), tessik::local_router::to_json(status));
}

Status init(App& app, std::shared_ptr<tessik::runtime::ToolRuntime> runtime) {
  auto folder = TESSIK_TRY(app.config_folder());
  // The keychain belongs to the shell and outlives every manager it serves.
  std::shared_ptr<tessik::platform::Keychain> keychain(std::shared_ptr<void>{}, &app.keychain);
  tessik::local_router::ManagerRuntime where{app.runtime.executor(), &app.blocking};
  // A change the router made on its own (it took [::1] once the address
  // appeared) reaches the windows as a command's would.
  where.on_status_change = [&app] {
    if (auto router = app.managed.local_router)
      asio::co_spawn(app.runtime.executor(), finish(app, std::move(router)), report_failure("announcing its status"));
  };
  auto router = TESSIK_TRY(RouterManager::open(folder / kSettingsFile,
                                               std::make_shared<tessik::local_router::keys::KeychainStore>(keychain),
                                               std::move(runtime), std::move(where)));
  app.managed.local_router = router;
  asio::co_spawn(app.runtime.executor(), start_up(app, std::move(router)), report_failure("the start-up task"));
  return {};
}

}  // namespace tessik::desktop::local_router
