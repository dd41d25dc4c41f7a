/*
 * Carries page calls to the shared router manager and turns its answers into JSON replies or
 * errors. A call first resolves the manager, then reads its arguments, and the first failure ends
 * the coroutine there. A changing command keeps its operation's result while `finish` awaits a
 * fresh status and emits it, and only then converts that result, so the event goes out before the
 * reply is made. The coroutines take the invocation by value, so each frame holds its own across
 * suspensions.
 */
#include "desktop/local_router/router_commands.h"

#include <memory>
#include <string>

#include "desktop/app/app.h"
#include "desktop/local_router/init.h"
#include "local_router/manager/router_manager.h"
#include "local_router/router_status.h"

namespace tessik::desktop::local_router {

namespace {

using tessik::local_router::RouterManager;
using tessik::local_router::RouterStatus;
using Router = std::shared_ptr<RouterManager>;

// The spelled-out form of a check: a statement expression's value is
// destroyed twice inside a coroutine by GCC 12.
#define TESSIK_ARG(name, expr) \
  auto name = (expr);          \
  if (!name) co_return std::move(name).take_error();

// The result holds a shared_ptr, so a command suspended on the manager keeps it alive even if the
// app's managed slot changes meanwhile.
Result<Router> router_of(App& app, const commands::Invocation& call) {
  return call.managed(app.managed.local_router, "router");
}

// The status in this reply is the operation's own; `finish` asked for another one afterwards, so
// the event and the reply can differ.
commands::Outcome reply(Result<RouterStatus> result) {
  if (!result) return std::move(result).take_error();
  return tessik::local_router::to_json(*result);
}

// Here the key leaves its Secret wrapper and becomes a plain JSON string, so handle the reply as
// the key itself.
commands::Outcome reply(Result<tessik::local_router::keys::Secret> result) {
  if (!result) return std::move(result).take_error();
  return nlohmann::ordered_json(result->expose());
}

}  // namespace

Body status_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  // A plain status comes back rather than a Result, so nothing is left to check once the manager
  // is resolved.
  const auto status = co_await (*router)->status();
  co_return tessik::local_router::to_json(status);
}

Body enable_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  auto result = co_await (*router)->enable();
  // A failed enable does not return early: the windows are told the status first, and the error is
  // looked at only in `reply`.
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body disable_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  auto result = co_await (*router)->disable();
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body set_port_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  TESSIK_ARG(port, call.arg<std::uint32_t>("port"));
  // The port is read as 32 bits, so a number such as 70000 is not refused as too large here and
  // reaches the manager.
  auto result = co_await (*router)->set_port(*port);
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body set_ollama_url_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  TESSIK_ARG(url, call.arg<std::string>("url"));
  // Moves the string out of the Result, so `url` must not be read after this call.
  auto result = co_await (*router)->set_ollama_url(std::move(url).value());
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body reveal_key_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  // No `finish` follows, since nothing changed; the key goes only into the reply to the page that
  // asked.
  auto key = co_await (*router)->reveal_key();
  co_return reply(std::move(key));
}

Body rotate_key_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  auto result = co_await (*router)->rotate_key();
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body add_connection_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  TESSIK_ARG(connection, call.arg<tessik::local_router::NewConnection>("connection"));
  auto result = co_await (*router)->add_connection(std::move(connection).value());
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body set_connection_pricing_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  TESSIK_ARG(id, call.arg<std::string>("id"));
  TESSIK_ARG(prices, call.arg<tessik::local_router::PriceMap>("prices"));
  TESSIK_ARG(limits, call.arg<tessik::local_router::QuotaLimits>("limits"));
  // All three arguments were read before this one call, so limits that cannot be read leave the
  // prices untouched too.
  auto result = co_await (*router)->set_connection_pricing(std::move(id).value(), std::move(prices).value(),
                                                           std::move(limits).value());
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body remove_connection_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  TESSIK_ARG(id, call.arg<std::string>("id"));
  auto result = co_await (*router)->remove_connection(std::move(id).value());
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body list_combos_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  const auto combos = co_await (*router)->list_combos();
  // Made as an array explicitly: a default JSON value is null, and with no combos the page would
  // get null instead of [].
  auto list = nlohmann::ordered_json::array();
  for (const auto& combo : combos) list.push_back(tessik::local_router::to_json(combo));
  co_return list;
}

Body add_combo_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  TESSIK_ARG(combo, call.arg<tessik::local_router::Combo>("combo"));
  auto result = co_await (*router)->add_combo(std::move(combo).value());
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body update_combo_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  TESSIK_ARG(name, call.arg<std::string>("name"));
  TESSIK_ARG(combo, call.arg<tessik::local_router::Combo>("combo"));
  // The name and the combo go over separately; nothing here compares the name with what the combo
  // contains.
  auto result = co_await (*router)->update_combo(std::move(name).value(), std::move(combo).value());
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

Body remove_combo_command(App& app, commands::Invocation call) {
  TESSIK_ARG(router, router_of(app, call));
  TESSIK_ARG(name, call.arg<std::string>("name"));
  auto result = co_await (*router)->remove_combo(std::move(name).value());
  co_await finish(app, *router);
  co_return reply(std::move(result));
}

#undef TESSIK_ARG

}  // namespace tessik::desktop::local_router
