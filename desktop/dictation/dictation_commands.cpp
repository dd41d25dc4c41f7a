/*
 * Offers Dictation to the pages as named commands. Each handler fetches the shared Dictation,
 * reads its typed arguments and returns the first error before any work starts. Beginning, ending,
 * local transcription and insertion can block, so they are coroutines that wait for the blocking
 * pool; the others do their work directly in the call. command_rows() ties the names to the
 * handlers.
 */
#include "desktop/dictation/dictation_commands.h"

#include <array>
#include <type_traits>

#include "desktop/app/app.h"
#include "desktop/dictation/dictation.h"
#include "support/blocking.h"

namespace tessik::desktop::dictation {

namespace {

// The shared pointer matters: kept in a handler's frame, it holds the Dictation alive while the
// pool works with a bare pointer to it.
Result<std::shared_ptr<Dictation>> state_of(App& app, const commands::Invocation& call) {
  return call.managed(app.managed.dictation, "dictation");
}

// Runs `work` on the blocking pool and waits; a task that throws is
// reported as the failed task it is ("dictation task failed: ..."). The
// bodies below hand it lambdas that hold only pointers and references into
// their own frame, which outlives the wait: GCC 12 may destroy a lambda
// passed into a coroutine twice.
template <class F>
boost::asio::awaitable<Status> on_blocking_pool(App& app, F work) {
  auto as_status = [work = std::move(work)]() mutable -> Status {
    // end() and transcribe_pending() return nothing, so finishing counts as success; begin() and
    // insert() return a Status, which is passed on unchanged.
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      work();
      return Status{};
    } else {
      return work();
    }
  };
  co_return co_await support::run_blocking_result(app.blocking, std::move(as_status), "dictation task failed");
}

}  // namespace

// The coroutine handlers take the call by value, because a reference could dangle once the handler
// is suspended.
boost::asio::awaitable<commands::Outcome> begin_command(App& app, commands::Invocation call) {
  auto dictation = TESSIK_CO_TRY(state_of(app, call));
  const Mode mode = TESSIK_CO_TRY(call.arg<Mode>("mode"));
  Status begun = co_await on_blocking_pool(app, [d = dictation.get(), mode] { return d->begin(mode); });
  TESSIK_CO_TRY(begun);
  // Null stands for success without data. It is also the answer when begin() found the capture
  // already claimed, so it does not prove that a new recording started.
  co_return nullptr;
}

boost::asio::awaitable<commands::Outcome> end_command(App& app, commands::Invocation call) {
  auto dictation = TESSIK_CO_TRY(state_of(app, call));
  // Without the cloud this wait includes the recognition. end() reports its own failures as state
  // events, so an error here means that the task itself failed.
  Status ended = co_await on_blocking_pool(app, [d = dictation.get()] { d->end(); });
  TESSIK_CO_TRY(ended);
  co_return nullptr;
}

commands::Outcome cancel_command(App& app, const commands::Invocation& call) {
  auto dictation = TESSIK_TRY(state_of(app, call));
  dictation->cancel();
  return nullptr;
}

commands::Outcome fail_command(App& app, const commands::Invocation& call) {
  auto dictation = TESSIK_TRY(state_of(app, call));
  auto id = TESSIK_TRY(call.arg<std::string>("id"));
  auto mode = TESSIK_TRY(call.arg<Mode>("mode"));
  auto message = TESSIK_TRY(call.arg<std::string>("message"));
  dictation->fail(id, mode, message);
  return nullptr;
}

commands::Outcome cloud_transcript_command(App& app, const commands::Invocation& call) {
  auto dictation = TESSIK_TRY(state_of(app, call));
  auto id = TESSIK_TRY(call.arg<std::string>("id"));
  auto text = TESSIK_TRY(call.arg<std::string>("text"));
  auto stt_ms = TESSIK_TRY(call.arg<std::uint64_t>("sttMs"));
  // The reply is the transcript payload, or null when the text was blank; an id that is no longer
  // pending gives an error.
  return dictation->cloud_transcript(id, text, stt_ms);
}

boost::asio::awaitable<commands::Outcome> transcribe_local_command(App& app, commands::Invocation call) {
  auto dictation = TESSIK_CO_TRY(state_of(app, call));
  auto id = TESSIK_CO_TRY(call.arg<std::string>("id"));
  // The setting as it is now, not as it was while recording.
  const bool whisper = dictation->settings().whisper_mode;
  Status done =
      co_await on_blocking_pool(app, [d = dictation.get(), &id, whisper] { d->transcribe_pending(id, whisper); });
  // Success says only that the work ended, even for an id already gone. The text, or the reason
  // there is none, arrives as an event.
  TESSIK_CO_TRY(done);
  co_return nullptr;
}

boost::asio::awaitable<commands::Outcome> insert_command(App& app, commands::Invocation call) {
  auto dictation = TESSIK_CO_TRY(state_of(app, call));
  auto id = TESSIK_CO_TRY(call.arg<std::string>("id"));
  auto mode = TESSIK_CO_TRY(call.arg<Mode>("mode"));
  auto text = TESSIK_CO_TRY(call.arg<std::string>("text"));
  TESSIK_CO_TRY(call.optional_arg<bool>("done"));
  Status inserted =
      co_await on_blocking_pool(app, [d = dictation.get(), &id, mode, &text] { return d->insert(id, mode, text); });
  // A failed paste reaches the page twice, as the "error" state and as this command's error.
  TESSIK_CO_TRY(inserted);
  co_return nullptr;
}

commands::Outcome settings_get_command(App& app, const commands::Invocation& call) {
  auto dictation = TESSIK_TRY(state_of(app, call));
  return to_json(dictation->settings_view());
}

commands::Outcome settings_set_command(App& app, const commands::Invocation& call) {
  auto dictation = TESSIK_TRY(state_of(app, call));
  auto settings = TESSIK_TRY(call.arg<DictationSettings>("settings"));
  auto view = TESSIK_TRY(dictation->set_settings(settings));
  // Reached only once the settings are saved. A hotkey that could not be registered does not stop
  // it, since that error travels in the view.
  app.hooks.dictation_hotkeys_changed(app);
  return to_json(view);
}

std::span<const commands::Command> command_rows() {
  // Static, so the returned span stays valid after the call. The array size must be raised along
  // with a new row.
  static constexpr std::array<commands::Command, 9> kRows{{
      commands::sync("dictation_cloud_transcript", cloud_transcript_command),
      commands::async("dictation_transcribe_local", transcribe_local_command),
      commands::sync("dictation_cancel", cancel_command),
      commands::async("dictation_insert", insert_command),
      commands::sync("dictation_fail", fail_command),
      commands::async("dictation_end", end_command),
      commands::async("dictation_begin", begin_command),
      commands::sync("dictation_settings_set", settings_set_command),
      commands::sync("dictation_settings_get", settings_get_command),
  }};
  return kRows;
}

}  // namespace tessik::desktop::dictation
