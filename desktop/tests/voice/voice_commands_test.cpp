// The voice commands through the dispatcher, as the pages call them, over
// fake pipelines.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/commands/dispatcher.h"
#include "desktop/voice/commands.h"
#include "fake_voice.h"
#include "support/crypto.h"
#include "test_support/fake_cloud.h"
#include "test_support/test_ca.h"
#include "voice/models/model_catalogue.h"

namespace tessik::desktop::test {
namespace {

using commands::async;
using commands::Command;
using tessik::test::FakeReply;

// The voice rows as the application's table binds them.
constexpr std::array<Command, 12> kVoiceRows{{
    async("voice_start", voice::start_command),
    async("voice_stop", voice::stop_command),
    async("voice_push_to_talk", voice::push_to_talk_command),
    async("voice_speak", voice::speak_command),
    async("voice_stop_speaking", voice::stop_speaking_command),
    async("voice_run_begin", voice::run_begin_command),
    async("voice_first_token", voice::first_token_command),
    async("voice_resume_listening", voice::resume_listening_command),
    async("voice_set_settings", voice::set_settings_command),
    async("voice_status", voice::status_command),
    async("voice_transcribe_wav", voice::transcribe_wav_command),
    async("voice_download_models", voice::download_models_command),
}};

struct VoiceCommands : ::testing::Test {
  VoiceTestApp t;

  // Events reach `delivered_to` only for names a test listens to. A test that needs others, such
  // as "voice:models", adds them with a further call.
  VoiceCommands() { t.listen_everywhere({"voice:state", "voice:error"}); }

  commands::Outcome call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // Empty means that no reply has come yet, which keeps waiting apart from a reply that is an
    // error.
    std::optional<commands::Outcome> outcome;
    commands::dispatch(t.app, kVoiceRows, commands::Invocation{.command = name, .window = "main", .args = args},
                       [&outcome](commands::Outcome o) { outcome = std::move(o); });
    // The reply may need work posted to the main thread, so that work is run here until the
    // callback has filled `outcome`. If nothing is posted in time, the test gets an error naming
    // the command and does not hang.
    while (!outcome)
      if (!t.main_thread.run_when_posted()) return fail("no reply to {}", name);
    return std::move(*outcome);
  }
  // Turns a success into "ok", so one comparison covers both results.
  std::string error_of(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto outcome = call(name, std::move(args));
    return outcome ? "ok" : outcome.error();
  }
  // The states as the main window received them, in order, with other events left out.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& d : t.delivered_to("main"))
      if (d.event == "voice:state") out.push_back(d.payload["state"]);
    return out;
  }
};

TEST_F(VoiceCommands, WithoutAPipelineTheCommandsAnswerWithoutMakingOne) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string reply;  // "ok" for null
  };
  // The ids fail in three ways: 101 characters is one over the limit, three blanks hold nothing
  // printable, and a tab is a control character. The checks apply even though no pipeline exists
  // to receive the id.
  const std::vector<Case> cases = {
      {"voice_stop", {}, "ok"},
      {"voice_stop_speaking", {}, "ok"},
      {"voice_first_token", {{"runId", "r1"}}, "ok"},
      {"voice_push_to_talk", {{"pressed", true}}, "voice is not started"},
      {"voice_run_begin", {{"runId", std::string(101, 'a')}}, "runId must be 1-100 printable characters"},
      {"voice_first_token", {{"runId", "   "}}, "runId must be 1-100 printable characters"},
      {"voice_resume_listening", {{"runId", "a\tb"}}, "runId must be 1-100 printable characters"},
  };
  for (const auto& c : cases) {
    auto outcome = call(c.command, c.args);
    EXPECT_EQ(outcome ? "ok" : outcome.error(), c.reply) << c.command;
    if (outcome) {
      // A command that has nothing to stop or report to succeeds with null, not with an error.
      EXPECT_TRUE(outcome->is_null()) << c.command;
    }
  }
  // Refused builds are counted as well, so zero means that none was even tried.
  EXPECT_EQ(t.made, 0);
  EXPECT_FALSE(t.voice_runtime().started);
}

TEST_F(VoiceCommands, ARunAnnouncedWithoutAPipelineIsThinkingUntilItsOwnResume) {
  // The id has a blank on each side on purpose. It is kept as given, so the resume must carry the
  // same blanks to match.
  ASSERT_TRUE(call("voice_run_begin", {{"runId", " run 1 "}}));
  EXPECT_EQ((*call("voice_status"))["state"], "thinking");
  ASSERT_TRUE(call("voice_resume_listening", {{"runId", "run 1"}}));  // not the same text: blanks count
  EXPECT_EQ((*call("voice_status"))["state"], "thinking");
  ASSERT_TRUE(call("voice_resume_listening", {{"runId", " run 1 "}}));
  EXPECT_EQ((*call("voice_status"))["state"], "idle");
  // The resume with the other id sent no event: three commands, two state changes.
  EXPECT_EQ(states(), (std::vector<std::string>{"thinking", "idle"}));
}

TEST_F(VoiceCommands, StartAndStopDriveOnePipelineAndTheFlag) {
  ASSERT_TRUE(call("voice_start"));
  EXPECT_TRUE(t.voice_runtime().started);
  // A second start is passed on to the same pipeline, which is why the log has "start" twice but
  // "new" once.
  ASSERT_TRUE(call("voice_start"));
  ASSERT_TRUE(call("voice_push_to_talk", {{"pressed", true}}));
  ASSERT_TRUE(call("voice_run_begin", {{"runId", "r"}}));
  ASSERT_TRUE(call("voice_first_token", {{"runId", "r"}}));
  ASSERT_TRUE(call("voice_resume_listening", {{"runId", "r"}}));
  ASSERT_TRUE(call("voice_stop_speaking"));
  ASSERT_TRUE(call("voice_stop"));
  EXPECT_FALSE(t.voice_runtime().started);
  EXPECT_EQ(t.log->snapshot(),
            (std::vector<std::string>{"new", "start", "start", "push_to_talk true", "begin_run r", "first_token r",
                                      "resume_listening r", "stop_speaking", "stop"}));
  // With a pipeline present the commands leave the state events to it, and the fake sends none
  // because it ignores the event sink it is given.
  EXPECT_TRUE(states().empty());
}

TEST_F(VoiceCommands, AFailedStartLeavesVoiceOffAndAFailedStopStillTurnsItOff) {
  // The pipeline is built and kept; only its start fails. The flag may be set only after a start
  // that succeeded.
  t.log->failures["start"] = "no microphone";
  EXPECT_EQ(error_of("voice_start"), "no microphone");
  EXPECT_FALSE(t.voice_runtime().started);
  t.log->failures.clear();
  ASSERT_TRUE(call("voice_start"));
  // Set after the successful start, so only the stop meets a failure. The command reports the
  // error, yet the flag is cleared: a lost device must not leave voice marked as on.
  t.log->failures["stop"] = "the device went away";
  EXPECT_EQ(error_of("voice_stop"), "the device went away");
  EXPECT_FALSE(t.voice_runtime().started);
}

TEST_F(VoiceCommands, APipelineThatCannotBeBuiltIsTriedAgainNextTime) {
  t.make_error = "whisper-small.en is not installed";
  EXPECT_EQ(error_of("voice_start"), "whisper-small.en is not installed");
  t.make_error.reset();
  ASSERT_TRUE(call("voice_start"));
  // One refused attempt and one that worked. The failure is not remembered, so fixing its cause is
  // enough for the next start.
  EXPECT_EQ(t.made, 2);
}

TEST_F(VoiceCommands, SpeakBuildsThePipelineWithoutListeningAndPassesAbsentValuesOn) {
  ASSERT_TRUE(call("voice_speak", {{"text", "Hi"}, {"utteranceId", "u1"}}));
  // The first call leaves out append, voice and speed, which arrive as false and two absent
  // values. This one gives all three, to show that they are passed through unchanged.
  ASSERT_TRUE(call("voice_speak",
                   {{"text", "Again"}, {"utteranceId", "u2"}, {"append", true}, {"voice", "bf_emma"}, {"speed", 1.5}}));
  // There is no "start" between "new" and the speech: speaking needs the pipeline but not the
  // microphone.
  EXPECT_EQ(t.log->snapshot(),
            (std::vector<std::string>{"new", "speak_as Hi u1 - - false", "speak_as Again u2 bf_emma 1.5 true"}));
  EXPECT_FALSE(t.voice_runtime().started);
  // The page's push-to-talk reaches the pipeline, whose microphone is closed.
  EXPECT_EQ(error_of("voice_push_to_talk", {{"pressed", true}}), "voice is not started");
}

TEST_F(VoiceCommands, SettingsAreCheckedSavedAndAppliedToThePipeline) {
  const auto file = t.dir.path() / "config" / "voice.json";
  // The default settings serve as a valid base, so each variant below differs only in the field it
  // changes.
  auto settings = nlohmann::json::parse(tessik::voice::voice_settings_json({}));

  auto bad = settings;
  // A speed out of range. The check comes before the save, so the refused settings leave no file
  // behind.
  bad["ttsSpeed"] = 9.0;
  auto refused = call("voice_set_settings", {{"settings", bad}});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(std::filesystem::exists(file));

  // Started first, so that there is a running pipeline for the new settings to reach.
  ASSERT_TRUE(call("voice_start"));
  auto faster = settings;
  faster["ttsSpeed"] = 1.25;
  auto reply = call("voice_set_settings", {{"settings", faster}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["ttsSpeed"], 1.25);
  EXPECT_TRUE(std::filesystem::exists(file));
  // A change of speed is applied to the existing pipeline through update_settings; no second one
  // is made.
  EXPECT_EQ(t.made, 1);

  // A new language needs a new pipeline, started again because voice is on.
  auto german = faster;
  german["language"] = "de";
  ASSERT_TRUE(call("voice_set_settings", {{"settings", german}}));
  EXPECT_EQ(t.made, 2);
  EXPECT_EQ(t.built_with.back().language, "de");
  EXPECT_TRUE(t.voice_runtime().started);

  // With voice off the pipeline is dropped and none is built.
  ASSERT_TRUE(call("voice_stop"));
  german["language"] = "fr";
  ASSERT_TRUE(call("voice_set_settings", {{"settings", german}}));
  EXPECT_EQ(t.made, 2);
  // Dropping the pipeline makes the next use build one with the new language, so nothing has to be
  // built while voice is off.
  EXPECT_FALSE(t.voice_runtime().current_pipeline());
  // The only "stop" is the one from voice_stop: replacing the English pipeline with the German one
  // logs none. The change to "fr" adds no entry at all.
  EXPECT_EQ(t.log->snapshot(),
            (std::vector<std::string>{"new", "start", "update_settings 1.25", "new", "start", "stop"}));
}

TEST(VoiceCommandsSettingsFile, AnInvalidFileIsReportedUntilSettingsAreSaved) {
  VoiceTestApp t;
  // The broken file is put in place before the first command runs, so the first status already
  // meets it.
  std::filesystem::create_directories(t.dir.path() / "config");
  std::ofstream(t.dir.path() / "config" / "voice.json") << "{ not json";
  std::optional<commands::Outcome> outcome;
  // Works like the fixture's `call`, but returns nothing, because ASSERT_TRUE can only be used in
  // a function without a result. The reply goes to `outcome` outside.
  auto run = [&](const std::string& name, nlohmann::json args) {
    outcome.reset();
    commands::dispatch(t.app, kVoiceRows, commands::Invocation{.command = name, .window = "main", .args = args},
                       [&outcome](commands::Outcome o) { outcome = std::move(o); });
    while (!outcome) ASSERT_TRUE(t.main_thread.run_when_posted());
  };
  run("voice_status", nlohmann::json::object());
  // The first star opens the optional, and the check then asks whether the command succeeded; two
  // stars give the JSON.
  ASSERT_TRUE(*outcome);
  EXPECT_TRUE((**outcome)["settingsError"].get<std::string>().starts_with("voice settings file is invalid: "));
  // Saving valid settings replaces the broken file, and that clears the error.
  run("voice_set_settings", {{"settings", nlohmann::json::parse(tessik::voice::voice_settings_json({}))}});
  ASSERT_TRUE(*outcome);
  run("voice_status", nlohmann::json::object());
  // Without an error the key is left out, not set to null.
  EXPECT_FALSE((**outcome).contains("settingsError"));
}

TEST_F(VoiceCommands, StatusReportsTheModelsAndDevicesWithoutBuildingAPipeline) {
  auto status = call("voice_status");
  ASSERT_TRUE(status) << status.error();
  // The keys are compared in the order of the reply, so moving a field breaks this test as much as
  // renaming one.
  std::vector<std::string> keys;
  for (auto& [key, value] : status->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "settings", "modelsReady", "missing", "totalModelBytes",
                                            "installedModelBytes", "micPermission", "devices", "onBuiltInSpeakers",
                                            "models", "modelsFolder", "downloadRefusal"}));
  EXPECT_EQ((*status)["state"], "idle");
  EXPECT_EQ((*status)["modelsReady"], false);
  EXPECT_FALSE((*status)["missing"].empty());
  EXPECT_EQ((*status)["installedModelBytes"], 0);
  // The total comes from the catalogue and is known before anything is installed.
  EXPECT_GT((*status)["totalModelBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ((*status)["micPermission"], "granted");
  EXPECT_EQ((*status)["devices"], nlohmann::json::array({"Built-in Microphone"}));
  EXPECT_EQ((*status)["onBuiltInSpeakers"], true);
  // The page can ask for the status at any time, so it must not cost a pipeline.
  EXPECT_EQ(t.made, 0);
}

// A model folder as a person fills it by hand.
void install_by_hand(const std::filesystem::path& models, const tessik::voice::models::ModelSpec& spec) {
  for (const auto file : spec.required) {
    // A required file may lie in a subfolder of the model, so its own parent folder is created,
    // not just the model's.
    std::filesystem::create_directories((models / spec.folder / file).parent_path());
    // The content is neither the published bytes nor their size. The status still counts such a
    // folder as installed, so the tests need no real models.
    std::ofstream(models / spec.folder / file) << "by hand";
  }
  // Opened and closed at once, which leaves an empty file next to the model's files.
  std::ofstream(models / spec.folder / ".verified");
}

// A Silero file put in by hand, larger than the published one: the status
// counts it at its catalogue size, so the three installed give the total.
TEST_F(VoiceCommands, StatusCountsInstalledModelsAtTheirCatalogueSizes) {
  namespace models = tessik::voice::models;
  const auto& silero = models::silero_vad_spec();
  const auto folder = t.dir.path() / "models" / silero.folder;
  install_by_hand(t.dir.path() / "models", silero);
  // Adding up the sizes on disk would give 4096 bytes too many here, and the comparison below
  // would fail.
  std::filesystem::resize_file(folder / silero.required[0], silero.size + 4096);
  const auto total = *models::total_bytes("small.en");
  auto status = call("voice_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["missing"], nlohmann::json::array({"whisper-small.en", "kokoro-int8-multi-lang-v1_0"}));
  EXPECT_EQ((*status)["installedModelBytes"], silero.size);
  // The total stays the same whether one model or all three are installed.
  EXPECT_EQ((*status)["totalModelBytes"], total);

  install_by_hand(t.dir.path() / "models", **models::stt_spec("small.en"));
  install_by_hand(t.dir.path() / "models", models::kokoro_spec());
  status = call("voice_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["modelsReady"], true);
  // The files of the two other models hold a few bytes each, yet the sum equals the total, because
  // it is made of catalogue sizes.
  EXPECT_EQ((*status)["installedModelBytes"], total);
  EXPECT_EQ((*status)["totalModelBytes"], total);
}

// The built-in catalogue records every digest, so every model is offered
// for download.
TEST_F(VoiceCommands, StatusOffersEveryModelOfTheCatalogueForDownload) {
  auto status = call("voice_status");
  ASSERT_TRUE(status) << status.error();
  // Only the models that the current settings need are listed, not each row of the catalogue,
  // which has further recognizers.
  ASSERT_EQ((*status)["models"].size(), 3u);
  for (const auto& model : (*status)["models"]) EXPECT_EQ(model["canDownload"], true) << model.dump();
  // Here the key is present with null, unlike "settingsError", which is left out.
  EXPECT_TRUE((*status)["downloadRefusal"].is_null());
}

// The models of one setting served on this computer over TLS: Silero to
// download, the other two installed by hand.
struct ServedModels {
  // Members are initialised in the order they are declared, and later ones use earlier ones: the
  // server needs the certificates, the URL needs the server, and the digest needs the body. Keep
  // this order.
  tessik::test::TestCa ca = tessik::test::TestCa::make();
  tessik::test::FakeCloud server{
      {.tls = true, .certificate_pem = ca.server_cert_pem, .private_key_pem = ca.server_key_pem}};
  std::string silero_body = "silero model bytes";
  std::string silero_url = server.url() + "/silero_vad.onnx";
  std::string silero_digest = support::sha256_hex(silero_body);
  // A copy of the built-in catalogue that the test shares with the services, so a test can still
  // change a row through `served.catalogue` after the constructor has run.
  std::shared_ptr<std::vector<tessik::voice::models::ModelSpec>> catalogue =
      std::make_shared<std::vector<tessik::voice::models::ModelSpec>>(tessik::voice::models::catalogue());

  explicit ServedModels(VoiceTestApp& t) {
    // Address, digest and size must all describe `silero_body`; the 18 bytes would not match the
    // published values.
    auto& silero = catalogue->at(0);
    silero.url = silero_url;
    silero.sha256 = silero_digest;
    silero.size = silero_body.size();
    // A reference, so the changes land in the services that the application uses.
    auto& downloads = voice::services(t.app).downloads;
    downloads.catalogue = catalogue;
    // The server's certificate comes from a CA made for this test, which the client would
    // otherwise not know.
    downloads.client.extra_trusted_pem = ca.ca_pem;
    const auto models = t.dir.path() / "models";
    // Kokoro in row 1 and the recognizer are put in place, so Silero is the one model left to
    // fetch.
    install_by_hand(models, **tessik::voice::models::stt_spec("small.en", *catalogue));
    install_by_hand(models, catalogue->at(1));
  }
};

TEST_F(VoiceCommands, DownloadFetchesChecksAndInstallsWithEventsAndARetry) {
  ServedModels served(t);
  // Adds to the events of the fixture; "voice:error" is still heard and is checked below.
  t.listen_everywhere({"voice:models"});
  auto status = call("voice_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["missing"], nlohmann::json::array({"silero-vad"}));
  EXPECT_EQ((*status)["models"][0]["canDownload"], true);

  // The server hands out other bytes of the same length: nothing is installed.
  const std::string altered(served.silero_body.size(), 'x');
  // Equal length means that the size cannot give the change away: only the digest can.
  served.server.reply("GET", "/silero_vad.onnx", FakeReply::text(200, altered));
  const std::string mismatch = fmt::format("silero-vad: checksum mismatch: expected {}, got {}", served.silero_digest,
                                           support::sha256_hex(altered));
  EXPECT_EQ(error_of("voice_download_models"), mismatch);
  std::vector<nlohmann::json> errors;
  for (auto& d : t.delivered_to("main"))
    if (d.event == "voice:error") errors.push_back(d.payload);
  // The event carries the same message as the command's error, plus a code that a page can act on
  // without reading the text.
  EXPECT_EQ(errors, (std::vector<nlohmann::json>{{{"message", mismatch}, {"code", "checksum_mismatch"}}}));
  // The flag must be cleared after a failure too, or the retry would be refused as a second
  // download.
  EXPECT_FALSE(t.voice_runtime().downloading.load());

  // Tried again, the published bytes arrive and are installed.
  served.server.reply("GET", "/silero_vad.onnx", FakeReply::text(200, served.silero_body));
  auto done = call("voice_download_models");
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->is_null());
  std::vector<nlohmann::json> progress;
  for (auto& d : t.delivered_to("main"))
    if (d.event == "voice:models") progress.push_back(d.payload);
  ASSERT_FALSE(progress.empty());
  // "silero model bytes" is 18 bytes long, so the last event reports all of them and marks the
  // model as done.
  EXPECT_EQ(progress.back(),
            nlohmann::json::parse(R"({"model":"silero-vad","downloadedBytes":18,"totalBytes":18,"done":true})"));
  status = call("voice_status");
  // Silero was the only one missing, so its installation makes the whole set ready.
  EXPECT_EQ((*status)["modelsReady"], true);
}

// A row without a recorded digest cannot be downloaded: the status says so
// and the command refuses before anything is fetched; one installed by hand
// needs none.
TEST_F(VoiceCommands, StatusAndDownloadSayWhatThisBuildCannotDownload) {
  ServedModels served(t);
  const auto models = t.dir.path() / "models";
  // ServedModels installed Kokoro by hand; it is removed again so that the settings need a model
  // that cannot be fetched.
  std::filesystem::remove_all(models / "kokoro-int8-multi-lang-v1_0");
  served.catalogue->at(1).sha256 = "";  // Kokoro
  served.catalogue->at(5).sha256 = "";  // whisper-base.en, installed by hand
  install_by_hand(models, **tessik::voice::models::stt_spec("base.en", *served.catalogue));
  auto settings = nlohmann::json::parse(tessik::voice::voice_settings_json({}));
  // Selects the recognizer that was just installed, so the status lists base.en in place of
  // small.en.
  settings["sttModel"] = "base.en";
  ASSERT_TRUE(call("voice_set_settings", {{"settings", settings}}));

  auto status = call("voice_status");
  ASSERT_TRUE(status) << status.error();
  // Silero comes first, then the chosen recognizer, then Kokoro. The three rows cover missing but
  // available, installed without a download, and missing without a download.
  EXPECT_EQ((*status)["models"].dump(),
            R"([{"id":"silero-vad","folder":"silero-vad","installed":false,"canDownload":true,"bytes":18},)"
            R"({"id":"whisper-base.en","folder":"whisper-base.en","installed":true,"canDownload":false,)"
            R"("bytes":208576005},{"id":"kokoro-int8-multi-lang-v1_0","folder":"kokoro-int8-multi-lang-v1_0",)"
            R"("installed":false,"canDownload":false,"bytes":132353410}])");
  EXPECT_EQ((*status)["modelsFolder"], models.string());
  const std::string refusal =
      "This build cannot download the speech model kokoro-int8-multi-lang-v1_0, because no checksum is recorded to "
      "check it against; install it by hand in " +
      models.string() + " as the README's \"Speech models\" section shows.";
  // Only Kokoro is named, because it is both missing and not downloadable. The recognizer cannot
  // be downloaded either, but it is already there.
  EXPECT_EQ((*status)["downloadRefusal"], refusal);

  EXPECT_EQ(error_of("voice_download_models"), refusal);
  EXPECT_FALSE(t.voice_runtime().downloading.load());
  // Silero could have been fetched, but the command refuses as a whole: a partial download would
  // still leave voice unusable.
  EXPECT_TRUE(served.server.requests().empty());
  // This refusal is told only in the reply, unlike a checksum mismatch, which also sends an event.
  for (auto& d : t.delivered_to("main")) EXPECT_NE(d.event, "voice:error") << d.payload.dump();
}

TEST_F(VoiceCommands, TranscribeWavTakesOnlyAnExistingWavFile) {
  // A folder with the right ending shows that the name alone is not enough.
  const auto folder = t.dir.path() / "clips.wav";
  std::filesystem::create_directories(folder);
  // The ending in capitals is accepted below. Four bytes are enough, because the fake never opens
  // the file.
  std::ofstream(t.dir.path() / "note.WAV") << "RIFF";
  std::ofstream(t.dir.path() / "note.mp3") << "ID3";
  for (const auto& refused : {folder, t.dir.path() / "missing.wav", t.dir.path() / "note.mp3"})
    EXPECT_EQ(error_of("voice_transcribe_wav", {{"path", refused.string()}}), "path must be an existing .wav file")
        << refused;
  // The path is checked before a pipeline is built, so a wrong one costs nothing.
  EXPECT_EQ(t.made, 0);
  auto heard = call("voice_transcribe_wav", {{"path", (t.dir.path() / "note.WAV").string()}});
  ASSERT_TRUE(heard) << heard.error();
  // The 1500 and 42 from the fake's transcript come out as the duration and the latency.
  EXPECT_EQ(heard->dump(), R"({"text":"from the file","durationMs":1500,"latencyMs":42})");
}

TEST_F(VoiceCommands, ASecondDownloadWhileOneRunsIsRefused) {
  // Set by hand in place of a running download, so the test needs no server and no second thread.
  t.voice_runtime().downloading = true;
  EXPECT_EQ(error_of("voice_download_models"), "models are already downloading");
}

}  // namespace
}  // namespace tessik::desktop::test
