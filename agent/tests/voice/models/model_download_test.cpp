/*
 * Downloads small made-up models from a loopback HTTPS server and checks what ends up on disk,
 * which progress events arrive and which failure is reported. The tests climb through three
 * layers: download_verified() fetches and checks one file, install() brings in the missing models
 * of a setting in order, and download_models() adds the busy flag, the error event and the refusal
 * of models without a digest. The fixtures own the server, its test certificate authority, the
 * temporary folder and the texts that the model specs point into, so a fixture must outlive its
 * specs. Clocks are replaced so that progress events can be counted.
 */
#include "voice/models/model_download.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "support/crypto.h"
#include "support/unique_fd.h"
#include "test_support/fake_cloud.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"
#include "test_support/test_ca.h"
#include "voice/models/model_archive.h"
#include "voice/models/model_paths.h"

namespace tessik::voice::models {
namespace model_download_test {

using test::FakeReply;

// A clock that moves 100 ms at every look.
struct SteppingClock final : support::Clock {
  // Mutable because now_ms() is const yet moves the clock. The first look already returns 100.
  mutable std::uint64_t now = 0;
  std::uint64_t now_ms() const override { return now += 100; }
};

// Collects progress events. The sink keeps a pointer to this object, so an Events must outlive the
// download it is passed to, and the mutex covers calls from the runtime's threads.
struct Events {
  std::mutex mutex;
  std::vector<ModelsProgress> list;
  ProgressSink sink() {
    return [this](const ModelsProgress& p) {
      std::lock_guard lock(mutex);
      list.push_back(p);
    };
  }
};

// A loopback HTTPS server under a test certificate authority, and models
// whose files it serves.
struct Fixture {
  // The order of the members matters: models is built from dir, and server takes its certificate
  // and key from ca.
  test::TempDir dir;
  std::filesystem::path models = dir.path() / "models";
  test::TestCa ca = test::TestCa::make();
  test::FakeCloud server{{.tls = true, .certificate_pem = ca.server_cert_pem, .private_key_pem = ca.server_key_pem}};
  support::Runtime runtime{2};
  support::BlockingPool pool{1};
  std::vector<std::string> names;  // keeps the specs' texts alive
  std::vector<std::string> digests;

  DownloadOptions options(DownloadLimits limits = {}) {
    DownloadOptions o;
    o.limits = limits;
    // Makes the client accept the server's certificate, which the test authority signed.
    o.client.extra_trusted_pem = ca.ca_pem;
    // A clock that stands still unless it is moved, so no time passes between progress events.
    o.clock = std::make_shared<support::ManualClock>();
    return o;
  }

  // A model served at /{id} with this body as its published file.
  ModelSpec spec(const std::string& id, const std::string& body, std::vector<std::string_view> required = {},
                 bool archive = false) {
    // The specs hold views into these strings. If a vector grew, its strings would move, and short
    // ones keep their characters inside the object, so the views would dangle. The reserved room
    // allows 64 specs for each fixture.
    names.reserve(64);
    digests.reserve(64);
    names.push_back(server.url() + "/" + id);
    digests.push_back(support::sha256_hex(body));
    // The id is the tail of the stored URL, the part after the server's address and slash, so it
    // needs no string of its own: for a URL ending in "/big" it is "big". The same tail fills a
    // second field, and the required list is likewise passed twice.
    return ModelSpec{std::string_view(names.back()).substr(server.url().size() + 1),
                     names.back(),
                     digests.back(),
                     std::string_view(names.back()).substr(server.url().size() + 1),
                     required,
                     required,
                     body.size(),
                     archive};
  }

  // Each fetch starts afresh (a complete leftover would be reused).
  support::Result<std::filesystem::path, DownloadError> fetch(const ModelSpec& s, Events& events, DownloadOptions o) {
    std::filesystem::remove(download_file(models, s));
    // Runs the download on the runtime and waits for its result, so the test can look at files and
    // events straight afterwards.
    return test::run_async(runtime, download_verified(models, s, events.sink(), std::move(o)));
  }
};

TEST(ModelDownload, FetchesAndChecksBodiesWithAndWithoutALength) {
  Fixture f;
  // 17 bytes more than 3 MiB, so the last piece read is not a full round block.
  const std::string body = support::random_bytes(3 * 1024 * 1024 + 17);
  const auto spec = f.spec("big", body);
  // The first reply announces its length; the second ends when the connection closes, so the
  // client has to judge completeness by the catalogue's size.
  for (const auto& reply : {FakeReply::text(200, body), FakeReply::until_close(200, body)}) {
    f.server.reply("GET", "/big", reply);
    Events events;
    const auto fetched = f.fetch(spec, events, f.options());
    ASSERT_TRUE(fetched) << fetched.failure().message;
    EXPECT_EQ(*fetched, partial_dir(f.models) / "big.download");
    std::ifstream in(*fetched, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
    // The clock never moved: only the closing event, with the whole length.
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].downloaded_bytes, body.size());
    EXPECT_EQ(events.list[0].total_bytes, body.size());
    EXPECT_FALSE(events.list[0].done);
  }
}

TEST(ModelDownload, ProgressIsThrottledAndTotalFallsBackToTheCatalogueSize) {
  Fixture f;
  const std::string body = support::random_bytes(1024 * 1024);
  // The server sends no length, so the total in the events can only come from the size in this
  // spec.
  auto spec = f.spec("paced", body);
  f.server.reply("GET", "/paced", FakeReply::until_close(200, body));
  auto options = f.options();
  options.client.read_chunk_bytes = 16 * 1024;  // 64 pieces
  options.clock = std::make_shared<SteppingClock>();
  Events events;
  ASSERT_TRUE(f.fetch(spec, events, options));
  // Every third look at a clock stepping 100 ms passes 250 ms.
  EXPECT_GE(events.list.size(), 10u);
  // 64 / 3 is 21 in whole numbers, and the extra 2 leave room for the closing event and the start,
  // so at most 23. The lower bound of 10 is loose, because the exact number of pieces is not the
  // point.
  EXPECT_LE(events.list.size(), 64u / 3 + 2);
  for (std::size_t i = 1; i < events.list.size(); ++i)
    EXPECT_GE(events.list[i].downloaded_bytes, events.list[i - 1].downloaded_bytes);
  for (const auto& e : events.list) EXPECT_EQ(e.total_bytes, body.size());  // no Content-Length was sent
  // The download's last event still says done is false. The event with done set comes from
  // install(), once the model is in place.
  EXPECT_EQ(models_progress_json(events.list.back()),
            R"({"model":"paced","downloadedBytes":1048576,"totalBytes":1048576,"done":false})");
}

TEST(ModelDownload, FailuresTable) {
  // One server reply with the failure it must cause. Only the start of the message is compared,
  // because some endings vary.
  struct Case {
    std::string name;
    FakeReply reply;
    std::string body;  // the published file
    std::string error_prefix;
    DownloadErrorCode code = DownloadErrorCode::DownloadFailed;
  };
  const std::string published = support::random_bytes(200000);
  // Ten bytes too many. The expected text stops before the received count, which need not reach
  // the full 200010.
  std::string longer = published + "0123456789";
  // "short" leaves out the first 10 of 200000 bytes, hence 199990. "altered" has the right length,
  // so only the digest can expose it, and it is the one case with a different error code.
  const Case cases[] = {
      {"short", FakeReply::until_close(200, published.substr(10)), published,
       "download interrupted: expected 200000 bytes, received 199990"},
      {"long", FakeReply::until_close(200, longer), published,
       "download interrupted: expected 200000 bytes, received "},
      {"cut", FakeReply::cut_body(200, published, 1000), published, "download interrupted: "},
      {"missing", FakeReply::text(404, "not here"), published, "download failed: HTTP status 404"},
      {"broken", FakeReply::text(503, ""), published, "download failed: HTTP status 503"},
      {"altered", FakeReply::text(200, std::string(200000, 'x')), published,
       "checksum mismatch: expected " + support::sha256_hex(published) + ", got " +
           support::sha256_hex(std::string(200000, 'x')),
       DownloadErrorCode::ChecksumMismatch},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so no reply, request or file carries over.
    Fixture f;
    const auto spec = f.spec(c.name, c.body);
    f.server.reply("GET", "/" + c.name, c.reply);
    Events events;
    const auto fetched = f.fetch(spec, events, f.options());
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_TRUE(fetched.failure().message.starts_with(c.error_prefix)) << c.name << ": " << fetched.failure().message;
    EXPECT_EQ(fetched.failure().code, c.code) << c.name;
  }
}

TEST(ModelDownload, ABodyThatGoesQuietStallsOut) {
  Fixture f;
  const std::string body = support::random_bytes(100000);
  const auto spec = f.spec("quiet", body);
  f.server.reply("GET", "/quiet", FakeReply::stalled_body(200, body, 5000));
  Events events;
  // The server sends 5000 bytes and then goes quiet, so the short stall limit ends the download
  // and its value shows up in the message.
  const auto fetched = f.fetch(spec, events, f.options({.stall = std::chrono::milliseconds(100)}));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.failure().message, "download stalled for 100 ms");
  // Lets the stalled reply go before the fixture is torn down.
  f.server.release();
}

TEST(ModelDownload, RedirectsAreFollowedOnlyToHttpsAndOnlyTen) {
  Fixture f;
  const std::string body = "model bytes";
  const auto spec = f.spec("moved", body);
  // The first redirect names only a path, the second a full address. Both forms must lead to the
  // final file.
  f.server.reply("GET", "/moved", FakeReply::redirect(302, "/elsewhere/file"));
  f.server.reply("GET", "/elsewhere/file", FakeReply::redirect(307, f.server.url() + "/final"));
  f.server.reply("GET", "/final", FakeReply::text(200, body));
  Events events;
  EXPECT_TRUE(f.fetch(spec, events, f.options()));

  // A server without TLS, so its address is plain http.
  test::FakeCloud plain;
  plain.always("GET", "/x", FakeReply::text(200, body));
  f.server.reply("GET", "/moved", FakeReply::redirect(301, plain.url() + "/x"));
  auto refused = f.fetch(spec, events, f.options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().message, "download failed: a redirect to a non-https address was refused");
  // The refusal comes before any contact: the plain server sees no request at all.
  EXPECT_TRUE(plain.requests().empty());

  f.server.always("GET", "/moved", FakeReply::redirect(308, "/moved"));
  auto looping = f.fetch(spec, events, f.options());
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.failure().message, "download failed: too many redirects");
  // The two earlier downloads asked for this path once each. The loop adds the first request and
  // ten followed redirects, which makes 11; the redirect after those is the one refused.
  EXPECT_EQ(f.server.requests_to("GET", "/moved").size(), 2u + 11u);
}

TEST(ModelDownload, AnUntrustedServerIsRefused) {
  Fixture f;
  const auto spec = f.spec("m", "x");
  auto options = f.options();
  // Without the test authority the certificate cannot be verified, so the connection fails before
  // a request is sent.
  options.client.extra_trusted_pem.clear();
  Events events;
  const auto fetched = f.fetch(spec, events, options);
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.failure().message.starts_with("download failed: ")) << fetched.failure().message;
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(ModelDownload, ACompleteLeftoverIsReusedAndAnyOtherIsFetchedAnew) {
  Fixture f;
  const std::string body = support::random_bytes(5000);
  const auto spec = f.spec("kept", body);
  const auto leftover = partial_dir(f.models) / "kept.download";
  std::filesystem::create_directories(leftover.parent_path());
  std::ofstream(leftover, std::ios::binary) << body;
  Events events;
  // Calls download_verified() directly, because fetch() would delete the leftover first.
  ASSERT_TRUE(test::run_async(f.runtime, download_verified(f.models, spec, events.sink(), f.options())));
  EXPECT_TRUE(f.server.requests().empty());
  // Reusing the file causes neither a request nor a progress event.
  EXPECT_TRUE(events.list.empty());

  // The length alone would accept this file, so the digest has to be computed for a leftover too.
  std::ofstream(leftover, std::ios::binary) << std::string(5000, 'x');  // right length, wrong bytes
  f.server.reply("GET", "/kept", FakeReply::text(200, body));
  ASSERT_TRUE(test::run_async(f.runtime, download_verified(f.models, spec, events.sink(), f.options())));
  EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(ModelDownload, NoRecordedDigestMeansNoDownload) {
  Fixture f;
  auto spec = f.spec("unsigned", "x");
  spec.sha256 = "";
  Events events;
  const auto fetched = f.fetch(spec, events, f.options());
  ASSERT_FALSE(fetched);
  // Reported as a checksum mismatch rather than a failed download, and decided before the server
  // is asked.
  EXPECT_EQ(fetched.failure().code, DownloadErrorCode::ChecksumMismatch);
  EXPECT_TRUE(f.server.requests().empty());
}

// The three models of one setting, served by the fixture.
struct SetFixture : Fixture {
  std::string silero_body = "silero model bytes";
  std::string whisper_archive, kokoro_archive;
  // Shared with the download options, so a spec changed after set_options() is still seen by the
  // next download.
  std::shared_ptr<std::vector<ModelSpec>> catalogue = std::make_shared<std::vector<ModelSpec>>();

  SetFixture() {
    // Writes the archive to a scratch file and returns its bytes. Each call overwrites the same
    // file, so the bytes must be read back before the next one.
    const auto make_archive = [&](const std::vector<test::model_archive::Entry>& entries) {
      const auto file = dir.path() / "a.tar.bz2";
      test::model_archive::write_tar_bz2(file, entries);
      std::ifstream in(file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The files lie in a top folder, "w/" here and "k/" below, which the required names leave out.
    // Installation therefore has to strip that folder.
    whisper_archive = make_archive(
        {{"w/small.en-encoder.int8.onnx", "e"}, {"w/small.en-decoder.int8.onnx", "d"}, {"w/small.en-tokens.txt", "t"}});
    kokoro_archive = make_archive({{"k/model.int8.onnx", "m"},
                                   {"k/voices.bin", "v"},
                                   {"k/tokens.txt", "t"},
                                   {"k/lexicon-us-en.txt", "l"},
                                   {"k/lexicon-zh.txt", "z"},
                                   {"k/espeak-ng-data/phontab", "p"}});
    catalogue->push_back(spec("silero-vad", silero_body, {"silero_vad.onnx"}));
    catalogue->push_back(spec("whisper-small.en", whisper_archive,
                              {"small.en-encoder.int8.onnx", "small.en-decoder.int8.onnx", "small.en-tokens.txt"},
                              true));
    catalogue->push_back(spec("kokoro-int8-multi-lang-v1_0", kokoro_archive,
                              {"model.int8.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt",
                               "espeak-ng-data/phontab"},
                              true));
    // Leaves this model with required files but an empty extract list, so that kind of spec is
    // installed as well.
    catalogue->at(2).extract.clear();
    server.always("GET", "/silero-vad", FakeReply::text(200, silero_body));
    server.always("GET", "/whisper-small.en", FakeReply::text(200, whisper_archive));
    server.always("GET", "/kokoro-int8-multi-lang-v1_0", FakeReply::text(200, kokoro_archive));
  }

  DownloadOptions set_options() {
    auto o = options();
    o.catalogue = catalogue;
    return o;
  }

  support::Result<void, DownloadError> install_all(Events& events, const std::string& stt_model = "small.en") {
    return test::run_async(runtime, install(models, stt_model, events.sink(), pool, set_options()));
  }
};

TEST(ModelDownload, InstallFetchesOnlyWhatIsMissingInOrder) {
  SetFixture f;
  Events events;
  const auto done = f.install_all(events);
  ASSERT_TRUE(done) << done.failure().message;
  for (const auto& spec : *f.catalogue) EXPECT_TRUE(is_installed(f.models, spec)) << spec.id;
  // The downloaded files are gone from the partial folder once their models are installed.
  EXPECT_TRUE(test::TempDir::entries(partial_dir(f.models)).empty());
  // Only the closing events are kept. Their order shows that the models were finished one after
  // another, as the catalogue lists them.
  std::vector<std::string> done_models;
  for (const auto& e : events.list)
    if (e.done) done_models.push_back(e.model);
  EXPECT_EQ(done_models, (std::vector<std::string>{"silero-vad", "whisper-small.en", "kokoro-int8-multi-lang-v1_0"}));

  // Everything installed: no event, no request.
  const auto requests = f.server.requests().size();
  Events again;
  ASSERT_TRUE(f.install_all(again));
  EXPECT_TRUE(again.list.empty());
  EXPECT_EQ(f.server.requests().size(), requests);

  // Only Kokoro missing: only Kokoro's events, the last one done with its size.
  std::filesystem::remove(f.models / "kokoro-int8-multi-lang-v1_0" / ".verified");
  Events kokoro;
  ASSERT_TRUE(f.install_all(kokoro));
  ASSERT_FALSE(kokoro.list.empty());
  for (const auto& e : kokoro.list) EXPECT_EQ(e.model, "kokoro-int8-multi-lang-v1_0");
  EXPECT_TRUE(kokoro.list.back().done);
  EXPECT_EQ(kokoro.list.back().downloaded_bytes, f.kokoro_archive.size());
  EXPECT_EQ(kokoro.list.back().total_bytes, f.kokoro_archive.size());
}

TEST(ModelDownload, AFailureNamesTheModelAndDeletesItsDownload) {
  SetFixture f;
  // Takes the place of the good reply that the constructor set for this path.
  f.server.always("GET", "/whisper-small.en", FakeReply::text(404, "gone"));
  const auto leftover = partial_dir(f.models) / "whisper-small.en.download";
  std::filesystem::create_directories(leftover.parent_path());
  // Four bytes are no complete file, so the model is requested again and the 404 is met. The
  // failure must then remove this file too.
  std::ofstream(leftover) << "half";
  Events events;
  const auto done = f.install_all(events);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.failure().message, "whisper-small.en: download failed: HTTP status 404");
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(is_installed(f.models, f.catalogue->at(0)));   // the one before stays
  EXPECT_FALSE(is_installed(f.models, f.catalogue->at(2)));  // the one after is not tried
  EXPECT_TRUE(f.server.requests_to("GET", "/kokoro-int8-multi-lang-v1_0").empty());

  Events unknown;
  const auto bad = f.install_all(unknown, "large");
  ASSERT_FALSE(bad);
  // An unknown setting is refused with the list of valid names, and without the model prefix that
  // download failures carry.
  EXPECT_EQ(bad.failure().message, "unknown whisper model 'large'; available: base.en, small.en, base, small, turbo");
}

TEST(ModelDownload, AnInstallationFailsForAFullDiskOnlyWhenTheDiskWasFull) {
  SetFixture f;
  // A file the archive lacks, whose name reads like the system's full-disk text.
  f.catalogue->at(1).required.push_back("No space left on device");
  Events events;
  const auto done = f.install_all(events);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.failure().message, "whisper-small.en: archive is missing No space left on device");
  // The code must come from the kind of error. A search of the message for the system's text would
  // wrongly report a full disk here.
  EXPECT_EQ(code_text(done.failure().code), "download_failed");
}

TEST(ModelDownload, OneDownloadAtATime) {
  SetFixture f;
  // The caller owns the flag. Setting it beforehand plays the part of another download that is
  // still running.
  std::atomic<bool> downloading{true};
  std::vector<std::string> errors;
  const auto on_error = [&](const DownloadError& e) { errors.push_back(e.message); };
  Events events;
  const auto busy = test::run_async(
      f.runtime, download_models(downloading, f.models, "small.en", events.sink(), on_error, f.pool, f.set_options()));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "models are already downloading");
  EXPECT_TRUE(downloading.load());  // it belongs to the download that runs
  // Being turned away as busy is only returned; the error callback stays silent.
  EXPECT_TRUE(errors.empty());

  downloading = false;
  f.server.always("GET", "/silero-vad", FakeReply::text(500, ""));
  const auto failed = test::run_async(
      f.runtime, download_models(downloading, f.models, "small.en", events.sink(), on_error, f.pool, f.set_options()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "silero-vad: download failed: HTTP status 500");
  // A failed download is both returned and passed to the callback, once and with the same text.
  EXPECT_EQ(errors, std::vector<std::string>{failed.error()});
  // The flag is cleared after a failure as well. Otherwise the retry below would be turned away as
  // busy.
  EXPECT_FALSE(downloading.load());

  f.server.always("GET", "/silero-vad", FakeReply::text(200, f.silero_body));
  EXPECT_TRUE(test::run_async(
      f.runtime, download_models(downloading, f.models, "small.en", events.sink(), on_error, f.pool, f.set_options())));
  EXPECT_FALSE(downloading.load());
}

// A loopback port that takes no download: bound but not listening, so a
// connection is refused at once, or listening with connections left waiting
// in its backlog, never accepted, so nothing ever answers.
struct DeadPort {
  // Kept open for the life of the object, so no other program can take the port in the meantime.
  support::UniqueFd socket;
  std::uint16_t port = 0;

  explicit DeadPort(bool listening) : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() below reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The chain stops at the first call that fails, so errno still belongs to that call when the
    // message is built. ADD_FAILURE is used because the fatal ASSERT macros cannot return from a
    // constructor.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (listening && ::listen(socket.get(), 8) != 0) ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "cannot set up a loopback port: " << std::strerror(errno);
    // The kernel gives the port in network byte order.
    port = ntohs(address.sin_port);
  }
  std::string url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}/{}", port, path); }
};

// Where the server cannot be reached the download ends with the failure
// sentence and its event, leaves nothing behind, and can be tried again.
TEST(ModelDownload, AnUnreachableServerFailsWithinItsLimitsAndCanBeRetried) {
  // One way of being unreachable. Several messages can be right for a case, because which limit
  // runs out first may depend on the machine.
  struct Case {
    const char* name;
    bool listening;                   // the port's socket listens but never accepts
    FakeReply reply;                  // when the address is the fixture's own server
    std::vector<std::string> errors;  // any of these
  };
  const std::string timed_out = "silero-vad: download failed: timed out";
  const std::string connect_timed_out = "silero-vad: download failed: connecting timed out";
  const Case cases[] = {
      {"refused", false, {}, {"silero-vad: download failed: Connection refused"}},
      // Connected by the kernel, but the TLS handshake is never answered.
      {"never accepted", true, {}, {connect_timed_out}},
      // A server that takes the request and never sends the answer's head
      // (on a loaded machine the handshake itself may run out of time).
      {"never answered", false, FakeReply::held(FakeReply::text(200, "")), {timed_out, connect_timed_out}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFixture f;
    const DeadPort dead(c.listening);
    auto& silero = f.catalogue->at(0);
    // An own copy of the address, needed to put it back for the retry after the spec has been
    // pointed elsewhere.
    const std::string served(silero.url);
    // Only the last case gives a held reply, so the mode tells whether the fixture's server or the
    // dead port is used.
    const bool own_server = c.reply.mode == FakeReply::Mode::Held;
    const std::string unreachable = own_server ? served : dead.url("silero-vad");
    if (own_server) f.server.always("GET", "/silero-vad", c.reply);
    // The spec only views the text, so the string it now points to must live until the address is
    // changed back.
    silero.url = unreachable;
    auto options = f.set_options();
    // Short limits let the cases that never answer fail quickly. The refused connection does not
    // need them.
    options.limits.connect = std::chrono::milliseconds(300);
    options.limits.head = std::chrono::milliseconds(300);

    std::atomic<bool> downloading{false};
    std::vector<DownloadError> announced;
    Events events;
    // Captures by reference, so the second call sees the restored address and limits.
    const auto attempt = [&] {
      return test::run_async(f.runtime, download_models(
                                            downloading, f.models, "small.en", events.sink(),
                                            [&](const DownloadError& e) { announced.push_back(e); }, f.pool, options));
    };
    const auto failed = attempt();
    ASSERT_FALSE(failed);
    EXPECT_THAT(c.errors, ::testing::Contains(failed.error()));
    // Exactly one error event, with the same text as the returned error.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].message, failed.error());
    EXPECT_EQ(announced[0].code, DownloadErrorCode::DownloadFailed);
    EXPECT_TRUE(events.list.empty());
    EXPECT_FALSE(downloading.load());
    // Neither a partial file nor an installed model may remain, since the retry has to start from
    // nothing.
    EXPECT_TRUE(test::TempDir::entries(partial_dir(f.models)).empty());
    EXPECT_FALSE(is_installed(f.models, silero));

    // Once the server answers, the same download goes through.
    f.server.release();
    f.server.always("GET", "/silero-vad", FakeReply::text(200, f.silero_body));
    silero.url = served;
    // Back to the default limits, so a slow machine does not fail the retry at 300 ms.
    options.limits = {};
    const auto retried = attempt();
    ASSERT_TRUE(retried) << retried.error();
    for (const auto& spec : *f.catalogue) EXPECT_TRUE(is_installed(f.models, spec)) << spec.id;
  }
}

TEST(ModelDownload, AModelWithoutARecordedDigestIsRefusedBeforeAnythingIsFetched) {
  // The flags follow the catalogue's order. The refusal holds a {} where the models folder is
  // filled in later.
  struct Case {
    const char* name;
    std::vector<bool> digest;     // silero, whisper, kokoro
    std::vector<bool> installed;  // by hand, before the command
    std::string refusal;          // empty: the download goes ahead
  };
  const std::string tail = " as the README's \"Speech models\" section shows.";
  // One missing model without a digest stops the whole set, although the other two could be
  // fetched. The wording changes between one model and several. In the last case silero-vad has no
  // digest either, but it is already installed, so the download goes ahead.
  const std::vector<Case> cases = {
      {"EveryDigestRecorded", {true, true, true}, {false, false, false}, ""},
      {"OneMissingModelWithoutADigest",
       {true, false, true},
       {false, false, false},
       "This build cannot download the speech model whisper-small.en, because no checksum is recorded to check it "
       "against; install it by hand in {}" +
           tail},
      {"NoDigestAtAll",
       {false, false, false},
       {false, false, false},
       "This build cannot download the speech models silero-vad, whisper-small.en and kokoro-int8-multi-lang-v1_0, "
       "because no checksum is recorded to check them against; install them by hand in {}" +
           tail},
      {"InstalledByHandNeedsNoDigest", {false, true, true}, {true, false, false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFixture f;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!c.digest[i]) f.catalogue->at(i).sha256 = "";
      if (!c.installed[i]) continue;
      const auto& spec = f.catalogue->at(i);
      // Installs by hand: the required files with any content, then the marker. Only the model's
      // own folder is created, so this suits models whose required names have no subfolder, such
      // as silero-vad, the one model the table installs this way.
      const auto folder = f.models / spec.folder;
      std::filesystem::create_directories(folder);
      for (const auto file : spec.required) std::ofstream(folder / file) << "by hand";
      std::ofstream(folder / ".verified");
    }
    // Taken before the download, so the installed flags describe the state that the command will
    // find.
    const auto models = required_models(f.models, "small.en", *f.catalogue);
    ASSERT_TRUE(models) << models.error();
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*models)[i].can_download, c.digest[i]);
      EXPECT_EQ((*models)[i].installed, c.installed[i]);
    }

    std::atomic<bool> downloading{false};
    std::vector<std::string> errors;
    Events events;
    const auto done = test::run_async(
        f.runtime, download_models(
                       downloading, f.models, "small.en", events.sink(),
                       [&](const DownloadError& e) { errors.push_back(e.message); }, f.pool, f.set_options()));
    EXPECT_FALSE(downloading.load());
    if (c.refusal.empty()) {
      EXPECT_TRUE(done) << done.error();
      // Asked with the list from before the download, so it confirms that there was no reason to
      // refuse at that time.
      EXPECT_FALSE(download_refusal(f.models, *models));
      continue;
    }
    // The pattern comes from the table at run time, so fmt cannot check it during compilation and
    // needs runtime().
    const std::string expected = fmt::format(fmt::runtime(c.refusal), f.models.string());
    EXPECT_EQ(download_refusal(f.models, *models), expected);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), expected);
    // The refusal is made before the first model, so even those with a digest are not requested.
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_TRUE(events.list.empty());
    EXPECT_TRUE(errors.empty());  // a refusal, not a failed download: no error event
  }
}

}  // namespace model_download_test
}  // namespace tessik::voice::models
