/*
 * Gathers what dictation needs from App into one Services value, largely as small lambdas that
 * forward to hooks, the tool runtime, the event channel and the heads-up window. The lambdas keep
 * a reference to App, which must outlive the value and its copies. They look up hooks and the
 * runtime at each call, whereas the tools' services, such as the clipboard and input, are taken
 * once, when app_services() runs, so one set later is not seen.
 */
#include "desktop/dictation/app_services.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

#include "desktop/app/app.h"
#include "desktop/dictation/desktop_focused_app.h"
#include "desktop/dictation/hud_window.h"
#include "desktop/dictation/typing_stop.h"
#include "dictation/paste/x11_modifiers.h"
#include "platform/mic_access.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"

namespace tessik::desktop::dictation {

namespace {

constexpr std::chrono::milliseconds kMeterPeriod{80};

std::shared_ptr<tessik::dictation::FocusedApp> focused_app(App& app, std::shared_ptr<const support::Clock> clock) {
  const auto& tools = app.tool_services;
  // The clipboard the tools use: one owner of the selection in the process.
  FocusedAppParts parts{.workspace = tools.workspace,
                        .input = tools.input,
                        .accessibility = tools.accessibility,
                        .clipboard = tools.clipboard,
                        .clock = std::move(clock),
                        .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                        .modifiers_held = tessik::dictation::x11_modifiers_held};
  return std::make_shared<DesktopFocusedApp>(std::move(parts));
}

}  // namespace

Services app_services(App& app) {
  Services s;
  // The microphone's access is the one the permissions screen reports.
  auto access = app.tool_services.mic_access ? app.tool_services.mic_access
                                             : std::make_shared<tessik::platform::GrantedMicAccess>();
  s.microphone = std::make_shared<tessik::dictation::VoiceMicrophone>(app.audio_host, std::move(access));
  // Set before focused_app() below, which takes this clock for its deadlines; a wall clock could
  // jump while one is being waited for.
  s.monotonic = std::make_shared<support::MonotonicClock>();
  s.wall = std::make_shared<support::SystemClock>();
  s.own_pid = static_cast<std::int32_t>(::getpid());
  // This hook and the two after it are called without a test that they are set, so App's hooks
  // must be filled before dictation uses them.
  s.pause_listening = [&app]() -> Result<bool> { return app.hooks.pause_listening(app); };
  s.resume_listening = [&app]() -> Status { return app.hooks.resume_listening(app); };
  s.transcribe = [&app](std::vector<float> samples, bool whisper_mode) -> Result<std::string> {
    return app.hooks.transcribe_for_dictation(app, std::move(samples), whisper_mode);
  };
  s.speech_unavailable = [&app]() -> std::optional<std::string> {
    // An unset hook gives nullopt, the same answer as a hook with nothing to report.
    return app.hooks.speech_unavailable ? app.hooks.speech_unavailable(app) : std::nullopt;
  };
  s.apps = focused_app(app, s.monotonic);
  // Through the runtime's interrupt channel, as the kill switch reaches
  // every running action.
  s.kill_switch_since = [&app] { return kill_switch_turned_on_since(app.managed.tool_runtime); };
  s.record_paste = [&app](const std::string& id, bool ok, const std::string& detail) {
    // Without a runtime the paste goes unrecorded, and a failed record is dropped, so neither
    // stops the dictation.
    if (app.managed.tool_runtime) (void)app.managed.tool_runtime->record_dictation(id, ok, detail);
  };
  s.emit = [&app](std::string_view name, const nlohmann::ordered_json& payload) {
    app.events.emit(std::string(name), payload);
  };
  s.show_hud = [&app] { show_hud(app); };
  s.hide_hud = [&app] { hide_hud(app); };
  s.after_hud_delay = [&app](std::function<void()> fn) { after_hud_delay(app, std::move(fn)); };
  s.shortcuts = &app.shortcuts;
  s.spawn_blocking = [&app](std::function<void()> work) {
    // Posted, so the caller does not wait for the work.
    boost::asio::post(app.blocking.executor(), std::move(work));
  };
  s.spawn_meter = [](std::function<bool()> pass) { return MeterThread::start(std::move(pass), kMeterPeriod); };
  return s;
}

}  // namespace tessik::desktop::dictation
