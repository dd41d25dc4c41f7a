#include "desktop/permissions/permissions_commands.h"

#include <functional>
#include <memory>
#include <utility>

#include "desktop/app/app.h"
#include "desktop/words/words.h"
#include "permissions/permissions.h"
#include "platform/audio_host.h"
#include "support/blocking.h"

namespace tessik::desktop::permissions {

namespace probes = tessik::permissions;

namespace {

// The detail as the person reads it, and the place where the permission is
// granted on this desktop ("place": text or null).
nlohmann::ordered_json shown(probes::PermissionProbe& probe, probes::PermissionStatus status) {
  if (status.detail) status.detail = words::for_person(*status.detail);
  auto out = probes::to_json(status);
  const auto place = probe.settings_place(status.kind);
  out["place"] = place ? nlohmann::ordered_json(*place) : nlohmann::ordered_json(nullptr);
  return out;
}

// How many inputs of the sound server can record; none means no
// microphone, whatever the permission says.
std::function<Result<std::size_t>()> microphone_count(App& app) {
  return [host = app.audio_host]() -> Result<std::size_t> {
    if (!host) return fail("the sound server is not available");
    auto names = host->input_device_names();
    if (!names) return fail("{}", names.failure().text());
    return names->size();
  };
}

// The status as it is true here: the microphone's is told with what can
// record.
probes::PermissionStatus told(probes::PermissionStatus status, const std::function<Result<std::size_t>()>& microphones) {
  if (status.kind != probes::PermissionKind::Microphone) return status;
  return probes::with_microphones(std::move(status), microphones());
}

Result<std::shared_ptr<probes::PermissionProbe>> probe_of(App& app) {
  if (!app.tool_services.permissions) return fail("the permission probes are not available");
  return app.tool_services.permissions;
}

}  // namespace

boost::asio::awaitable<commands::Outcome> status_command(App& app, commands::Invocation call) {
  (void)call;
  auto probe = TESSIK_CO_TRY(probe_of(app));
  auto work = [probe = std::move(probe), microphones = microphone_count(app)]() -> commands::Outcome {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& status : probes::status(*probe)) list.push_back(shown(*probe, told(std::move(status), microphones)));
    return list;
  };
  // A probe that throws replies with what it threw, as it stands.
  co_return co_await support::run_blocking_result(app.blocking, std::move(work), "");
}

boost::asio::awaitable<commands::Outcome> request_command(App& app, commands::Invocation call) {
  const auto kind = TESSIK_CO_TRY(call.arg<probes::PermissionKind>("kind"));
  auto probe = TESSIK_CO_TRY(probe_of(app));
  auto work = [probe = std::move(probe), kind, microphones = microphone_count(app)]() -> commands::Outcome {
    auto reply = probes::request(*probe, kind);
    if (!reply) return std::move(reply).take_error();
    auto out = shown(*probe, told(reply->status, microphones));
    const auto text = [](const std::optional<std::string>& t) {
      return t ? nlohmann::ordered_json(words::for_person(*t)) : nlohmann::ordered_json(nullptr);
    };
    out["opened"] = text(reply->guidance.opened);
    out["hint"] = text(reply->guidance.hint);
    return out;
  };
  co_return co_await support::run_blocking_result(app.blocking, std::move(work), "");
}

}  // namespace tessik::desktop::permissions
