/*
 * Carries the pages' commands to the voice pipeline, with the shared VoiceRuntime holding that
 * pipeline, the settings, the current run and the started flag. Start, speak and transcription get
 * their pipeline from ensure_pipeline inside a pool job; the other commands use only one that
 * already exists, each with its own answer when there is none. Without a pipeline, a run's begin
 * and end are tracked in the runtime and announced from here, so the pages still see Thinking and
 * Idle. Changing the settings can discard the pipeline and start a new one.
 */
#include "desktop/voice/commands.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "desktop/app/app.h"
#include "desktop/voice/events.h"
#include "desktop/voice/runtime.h"
#include "support/blocking.h"
#include "voice/models/model_catalogue.h"
#include "voice/models/model_download.h"
#include "voice/models/model_paths.h"
#include "voice/playback/output_device.h"
#include "voice/run_id.h"
#include "voice/settings/voice_settings_file.h"

namespace tessik::desktop::voice {

namespace {

namespace engine = tessik::voice;
using commands::Invocation;
using commands::Outcome;
using Json = nlohmann::ordered_json;

// Runs `work` on the blocking pool; a task that throws becomes
// "voice task failed: {what it threw}".
template <class R>
boost::asio::awaitable<R> blocking(App& app, std::function<R()> work) {
  return support::run_blocking_result(app.blocking, std::move(work), "voice task failed");
}

// The reply of a command that has no value to give: the error if there is one, otherwise JSON
// null, which is what a default-constructed Json holds.
Outcome nothing(Status done) {
  if (!done) return std::move(done).take_error();
  return Json();
}

// Goes through the engine's own JSON text, so the page gets the engine's keys in the engine's
// order, and a new setting needs no change here.
Json settings_json(const engine::VoiceSettings& settings) { return Json::parse(engine::voice_settings_json(settings)); }

// Builds the pipeline if needed, starts listening and turns voice on.
boost::asio::awaitable<Status> start_voice(App& app, std::shared_ptr<VoiceRuntime> found) {
  // A named job: GCC 12 destroys a lambda made inside a co_await twice.
  std::function<Status()> done_job = [&app, found]() -> Status {
    auto pipeline = TESSIK_TRY(ensure_pipeline(app, *found));
    return pipeline->start();
  };
  auto done = co_await blocking(app, std::move(done_job));
  // Set only after a successful start; a failed one leaves the flag as it was.
  // set_settings_command reads it to decide whether a replaced pipeline must listen again.
  if (done) found->started.store(true, std::memory_order_release);
  co_return done;
}

// A file system error counts as not being a file. Only the name is judged: "Talk.WAV" becomes
// ".wav" and passes, whatever the file contains.
bool is_wav_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  auto extension = path.extension().string();
  // tolower is undefined for negative values other than EOF, which bytes above 127 become where
  // char is signed; hence the unsigned char parameter.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".wav";
}

}  // namespace

CommandTask start_command(App& app, Invocation) {
  auto found = TESSIK_CO_TRY(runtime(app));
  auto done = co_await start_voice(app, found);
  co_return nothing(std::move(done));
}

CommandTask stop_command(App& app, Invocation) {
  auto found = TESSIK_CO_TRY(runtime(app));
  // Cleared before the pipeline stops, and also when there is none, so a settings change that
  // reads the flag from here on does not turn listening back on.
  found->started.store(false, std::memory_order_release);
  auto pipeline = found->current_pipeline();
  // With no pipeline there is nothing to stop, and the command succeeds.
  if (!pipeline) co_return Json();
  // A named job: GCC 12 destroys a lambda made inside a co_await twice.
  std::function<Status()> done_job = [pipeline] { return pipeline->stop(); };
  auto done = co_await blocking(app, std::move(done_job));
  co_return nothing(std::move(done));
}

CommandTask push_to_talk_command(App& app, Invocation call) {
  auto pressed = TESSIK_CO_TRY(call.arg<bool>("pressed"));
  auto found = TESSIK_CO_TRY(runtime(app));
  auto pipeline = found->current_pipeline();
  // Unlike stop, this is an error: the key press has no pipeline to act on, and this command does
  // not build one.
  if (!pipeline) co_return fail("voice is not started");
  co_return nothing(pipeline->push_to_talk(pressed));
}

// Can be the call that first needs a pipeline, so speech works without a start command; the
// started flag is not set here. An absent voice or speed is passed on as absent, while an absent
// append means false.
CommandTask speak_command(App& app, Invocation call) {
  auto text = TESSIK_CO_TRY(call.arg<std::string>("text"));
  auto utterance_id = TESSIK_CO_TRY(call.arg<std::string>("utteranceId"));
  auto append = TESSIK_CO_TRY(call.optional_arg<bool>("append"));
  auto voice = TESSIK_CO_TRY(call.optional_arg<std::string>("voice"));
  auto speed = TESSIK_CO_TRY(call.optional_arg<float>("speed"));
  auto found = TESSIK_CO_TRY(runtime(app));
  // A named job: GCC 12 destroys a lambda made inside a co_await twice.
  std::function<Status()> done_job = [&app, found, text, utterance_id, voice, speed, append]() -> Status {
    auto pipeline = TESSIK_TRY(ensure_pipeline(app, *found));
    return pipeline->speak_as(text, utterance_id, voice, speed, append.value_or(false));
  };
  auto done = co_await blocking(app, std::move(done_job));
  co_return nothing(std::move(done));
}

CommandTask stop_speaking_command(App& app, Invocation) {
  auto found = TESSIK_CO_TRY(runtime(app));
  auto pipeline = found->current_pipeline();
  // Without a pipeline nothing is being spoken through it, so the request is already met.
  if (!pipeline) co_return Json();
  co_return nothing(pipeline->stop_speaking());
}

CommandTask run_begin_command(App& app, Invocation call) {
  auto run_id = TESSIK_CO_TRY(call.arg<std::string>("runId"));
  TESSIK_CO_TRY(engine::validate_run_id(run_id));
  auto found = TESSIK_CO_TRY(runtime(app));
  // A live pipeline takes over the run and the runtime's own record is left alone. Otherwise the
  // id is kept in the runtime, where status_command finds it, and Thinking is announced here
  // because no pipeline can do so.
  if (auto pipeline = found->current_pipeline()) co_return nothing(pipeline->begin_run(run_id));
  found->set_current_run(run_id);
  emit_state_now(app, engine::VoiceState::Thinking);
  co_return Json();
}

CommandTask first_token_command(App& app, Invocation call) {
  auto run_id = TESSIK_CO_TRY(call.arg<std::string>("runId"));
  TESSIK_CO_TRY(engine::validate_run_id(run_id));
  auto found = TESSIK_CO_TRY(runtime(app));
  if (auto pipeline = found->current_pipeline()) co_return nothing(pipeline->first_token(run_id));
  // No pipeline means nobody to tell about the token; the id has still been checked, so a
  // malformed one fails either way.
  co_return Json();
}

CommandTask resume_listening_command(App& app, Invocation call) {
  auto run_id = TESSIK_CO_TRY(call.arg<std::string>("runId"));
  TESSIK_CO_TRY(engine::validate_run_id(run_id));
  auto found = TESSIK_CO_TRY(runtime(app));
  auto pipeline = found->current_pipeline();
  // Done even when there is a pipeline: the run may have begun before one was built, and its id
  // would then still be in the runtime. Left there, it would make status_command report Thinking
  // once the pipeline is discarded.
  const bool cleared = take_if_current(*found, run_id);
  if (pipeline) co_return nothing(pipeline->resume_listening(run_id));
  // Idle is announced only if the runtime's record was taken for this run; otherwise the state the
  // pages show is left alone.
  if (cleared) emit_state_now(app, engine::VoiceState::Idle);
  co_return Json();
}

CommandTask set_settings_command(App& app, Invocation call) {
  auto next = TESSIK_CO_TRY(call.arg<engine::VoiceSettings>("settings"));
  auto found = TESSIK_CO_TRY(runtime(app));
  // Checked before the file is written, so settings that do not validate change neither the disk
  // nor the runtime.
  TESSIK_CO_TRY(next.validate());
  // Taken before set_settings replaces them, since needs_new_pipeline compares the old with the
  // new.
  const auto old_settings = found->settings_now();
  // The file comes first: if it cannot be written the command ends here, with the runtime and the
  // pipeline still on the old settings.
  TESSIK_CO_TRY(engine::save_settings(found->settings_path, next));
  found->set_settings(next);

  if (auto pipeline = found->current_pipeline()) {
    if (needs_new_pipeline(old_settings, next)) {
      // Read before the discard and the waits that follow, to remember whether the replacement has
      // to listen.
      const bool was_on = found->started.load(std::memory_order_acquire);
      // Gives up this frame's reference, so that the one dropped in the job can be the last and
      // the pipeline is then destroyed on the pool thread.
      pipeline.reset();
      // A named job: GCC 12 destroys a lambda made inside a co_await twice.
      std::function<Status()> discarded_job = [found]() -> Status {
        // Waiting for this lock may take a while, so it happens on a pool thread and not on the
        // one that runs the command.
        std::lock_guard creating(found->create_lock);
        found->set_pipeline(nullptr);
        return {};
      };
      auto discarded = co_await blocking(app, std::move(discarded_job));
      TESSIK_CO_TRY(discarded);
      // If voice was off, no pipeline is built now; the next start, speak or transcription gets
      // one with the new settings.
      if (was_on) {
        auto restarted = co_await start_voice(app, found);
        // By now the new settings are saved and set, so an error here reports the failed restart
        // and does not undo them.
        TESSIK_CO_TRY(restarted);
      }
    } else {
      // The change can be applied to the running pipeline, which is kept.
      TESSIK_CO_TRY(pipeline->update_settings(next));
    }
  }
  co_return settings_json(next);
}

// Gathers the voice state, the sound devices and the model files into one reply. The last two are
// read in separate pool jobs, one after the other, and an error in either is the whole reply.
CommandTask status_command(App& app, Invocation) {
  auto found = TESSIK_CO_TRY(runtime(app));
  const auto settings = found->settings_now();
  engine::VoiceState state = engine::VoiceState::Idle;
  // The pipeline's own state wins; the run kept in the runtime counts only while there is no
  // pipeline.
  if (auto pipeline = found->current_pipeline())
    state = pipeline->state();
  else if (found->current_run_now())
    state = engine::VoiceState::Thinking;

  // A named job: GCC 12 destroys a lambda made inside a co_await twice.

  std::function<Result<AudioDevices>()> devices_job = [&app]() -> Result<AudioDevices> {
    return services(app).devices();
  };

  auto devices = co_await blocking(app, std::move(devices_job));
  auto audio = TESSIK_CO_TRY(std::move(devices));

  // Carries everything the model job finds back in one value, so a single Result covers all its
  // steps.
  struct ModelCounts {
    std::vector<std::string> missing;
    std::uint64_t total = 0;
    std::uint64_t installed = 0;
    std::vector<engine::models::RequiredModel> required;
    std::optional<std::string> download_refusal;
  };
  // A named job: GCC 12 destroys a lambda made inside a co_await twice.
  std::function<Result<ModelCounts>()> counted_job =
      [found, settings, &specs = services(app).downloads.specs()]() -> Result<ModelCounts> {
    // The specs are captured by reference, so the application's services must outlive this job;
    // the settings are a copy and stay as they were when the command began.
    ModelCounts out;
    out.missing = TESSIK_TRY(engine::models::missing(found->models_dir, settings.stt_model, specs));
    out.total = TESSIK_TRY(engine::models::total_bytes(settings.stt_model, specs));
    out.required = TESSIK_TRY(engine::models::required_models(found->models_dir, settings.stt_model, specs));
    // Installed or not, a model counts at its catalogue size: a complete
    // set reports exactly the total, whatever its folders hold on disk.
    for (const auto& model : out.required)
      if (model.installed) out.installed += model.bytes;
    out.download_refusal = engine::models::download_refusal(found->models_dir, out.required);
    return out;
  };
  auto counted = co_await blocking(app, std::move(counted_job));
  auto models = TESSIK_CO_TRY(std::move(counted));

  Json out;
  out["state"] = engine::voice_state_text(state);
  out["settings"] = settings_json(settings);
  out["modelsReady"] = models.missing.empty();
  out["missing"] = models.missing;
  out["totalModelBytes"] = models.total;
  // With required models of 100 and 40 bytes, of which only the first is installed, this is 100.
  out["installedModelBytes"] = models.installed;
  out["micPermission"] = engine::to_string(audio.permission);
  out["devices"] = audio.inputs;
  // Left out when there is no error, unlike downloadRefusal below, which is present either way and
  // null when there is no refusal.
  if (auto error = found->settings_error_now()) out["settingsError"] = *error;
  // False when no default output is known, so the key does not go missing.
  out["onBuiltInSpeakers"] = audio.default_output && engine::is_builtin_speakers(*audio.default_output);
  // What setup needs to say where a model cannot be downloaded by this build.
  Json required = Json::array();
  for (const auto& model : models.required)
    required.push_back({{"id", model.id},
                        {"folder", model.folder},
                        {"installed", model.installed},
                        {"canDownload", model.can_download},
                        {"bytes", model.bytes}});
  out["models"] = std::move(required);
  out["modelsFolder"] = found->models_dir.string();
  out["downloadRefusal"] = models.download_refusal ? Json(*models.download_refusal) : Json();
  co_return out;
}

CommandTask transcribe_wav_command(App& app, Invocation call) {
  auto path = TESSIK_CO_TRY(call.arg<std::string>("path"));
  auto found = TESSIK_CO_TRY(runtime(app));
  // Checked before the job, so a wrong path does not cause a pipeline to be built.
  if (!is_wav_file(path)) co_return fail("path must be an existing .wav file");
  // A named job: GCC 12 destroys a lambda made inside a co_await twice.
  std::function<Result<engine::Transcript>()> heard_job = [&app, found, path]() -> Result<engine::Transcript> {
    auto pipeline = TESSIK_TRY(ensure_pipeline(app, *found));
    return pipeline->transcribe_wav(path);
  };
  auto heard = co_await blocking(app, std::move(heard_job));
  auto transcript = TESSIK_CO_TRY(std::move(heard));
  Json out;
  out["text"] = transcript.text;
  out["durationMs"] = transcript.duration_ms;
  out["latencyMs"] = transcript.latency_ms;
  co_return out;
}

CommandTask download_models_command(App& app, Invocation) {
  auto found = TESSIK_CO_TRY(runtime(app));
  // Copied once: a settings change during the download does not alter which model is fetched.
  auto stt_model = found->settings_now().stt_model;
  // Named values: GCC 12 destroys temporaries made inside a co_await twice.
  engine::models::ProgressSink progress = [events = &app.events](const engine::models::ModelsProgress& step) {
    events->emit("voice:models", Json::parse(engine::models::models_progress_json(step)));
  };
  std::function<void(const engine::models::DownloadError&)> on_error =
      [events = &app.events](const engine::models::DownloadError& error) {
        // Carries the error's code as well as its message, which errors coming from the pipeline
        // do not have.
        events->emit("voice:error", error_payload(error.message, std::string(engine::models::code_text(error.code))));
      };
  // A copy, since it is moved into the call below; the services keep theirs for the next download
  // and for status_command.
  engine::models::DownloadOptions options = services(app).downloads;
  auto done = co_await engine::models::download_models(found->downloading, found->models_dir, std::move(stt_model),
                                                       std::move(progress), std::move(on_error), app.blocking,
                                                       std::move(options));
  co_return nothing(std::move(done));
}

}  // namespace tessik::desktop::voice
