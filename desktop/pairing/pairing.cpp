#include "desktop/pairing/pairing.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>

#include "agent/pairing_wait.h"
#include "client/api_client.h"
#include "credentials/device_credentials.h"
#include "desktop/app/app.h"
#include "desktop/state/app_state.h"
#include "desktop/status/status.h"
#include "support/async.h"
#include "support/text.h"
#include "support/time.h"

namespace tessik::desktop::pairing {

namespace {

namespace asio = boost::asio;

// Surrounding white space and every trailing "/" go.
std::string clean_address(std::string_view address) {
  std::string_view cleaned = support::trim_unicode(address);
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.remove_suffix(1);
  return std::string(cleaned);
}

// The keychain blocks; it is written on the blocking pool. (A plain
// function: GCC 12 destroys a lambda made inside a coroutine's co_await
// expression twice.)
asio::awaitable<Status> store(App& app, credentials::DeviceCredentials device) {
  return support::run_blocking(app.blocking,
                               [&app, device = std::move(device)] { return credentials::save(app.keychain, device); });
}

asio::awaitable<Status> start_runner(App& app) {
  return support::run_blocking(app.blocking, [&app] { return app.hooks.start_runner(app); });
}

// The wait, the keychain and the start of the loop; whatever happens, the
// pages hear how it ended.
asio::awaitable<void> pairing_task(App& app, client::ApiClient client, std::string address,
                                   client::PairingStart answer) {
  auto approved = co_await agent::wait_for_approval(client, std::move(address), std::move(answer), app.sleeper);
  if (!approved) {
    app.events.emit(std::string(kPairingFailedEvent), approved.error());
    co_return;
  }
  // Whatever was stored before is replaced: the newest approval wins.
  auto stored = co_await store(app, std::move(approved).value());
  if (!stored) {
    app.events.emit(std::string(kPairingFailedEvent), stored.error());
    co_return;
  }
  app.events.emit(std::string(kPairedEvent), nullptr);

  // Stops a loop still running on older credentials.
  auto started = co_await start_runner(app);
  if (!started)
    state::record(app, {.at_ms = app.clock.now_ms(),
                        .kind = "stopped",
                        .tool = std::nullopt,
                        .ok = std::nullopt,
                        .detail = started.error()});
  app.events.emit(std::string(status::kStatusChangedEvent), nullptr);
}

void report_task_failure(std::exception_ptr failed) {
  if (!failed) return;
  try {
    std::rethrow_exception(failed);
  } catch (const std::exception& e) {
    if (!support::is_cancellation(e)) fmt::print(stderr, "pairing: the pairing task failed: {}\n", e.what());
  } catch (...) {
    fmt::print(stderr, "pairing: the pairing task failed\n");
  }
}

}  // namespace

asio::awaitable<commands::Outcome> start_pairing_command(App& app, commands::Invocation call) {
  // Checks spelled out: a statement expression's value is destroyed twice
  // inside a coroutine by GCC 12.
  auto api_url = call.arg<std::string>("apiUrl");
  if (!api_url) co_return std::move(api_url).take_error();
  auto device_name = call.arg<std::string>("deviceName");
  if (!device_name) co_return std::move(device_name).take_error();

  // The name is checked before the address.
  const std::string name(support::trim_unicode(*device_name));
  const auto length = support::count_chars(name);
  if (length == 0 || length > kMaxDeviceName) co_return fail("device name must be 1-{} characters", kMaxDeviceName);
  std::string address = clean_address(*api_url);
  auto client = client::ApiClient::create(address);
  if (!client) co_return std::move(client).take_error();

  auto started = co_await client->start_pairing(name);
  if (!started) co_return Error{started.failure().display()};
  nlohmann::ordered_json code;
  code["userCode"] = started->user_code;
  code["expiresAt"] = started->expires_at;

  // No state marks a pairing as under way: each start has its own task.
  asio::co_spawn(app.runtime.executor(),
                 pairing_task(app, std::move(client).value(), std::move(address), std::move(started).value()),
                 report_task_failure);
  co_return code;
}

commands::Outcome unpair_command(App& app, const commands::Invocation& call) {
  auto state = TESSIK_TRY(call.managed(app.managed.app_state, "state"));
  state::stop_runner(*state);
  // The loop stays stopped even when the keychain refuses.
  TESSIK_TRY(credentials::clear(app.keychain));
  return status::to_json(TESSIK_TRY(status::current_status(app)));
}

}  // namespace tessik::desktop::pairing
