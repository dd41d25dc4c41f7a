/*
 * Checks the path of microphone sound from device buffers to 16 kHz mono floats, and the errors
 * and permission states around it. The converter tests feed raw bytes straight in; the capture
 * tests run Capture on a fake host, which delivers buffers and failures to callbacks that record
 * them under one mutex. Failed starts are checked for their exact message and for leaving no
 * "voice-input" thread. The permission tests use a fake access object that counts its prompts, so
 * they can tell reading the state from asking the user.
 */
#include "voice/microphone/capture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "test_support/fake_audio_host.h"
#include "test_support/fake_mic_access.h"
#include "test_support/thread_names.h"
#include "voice/audio/mic_converter.h"
#include "voice/audio/resampler.h"
#include "voice/microphone/mic_permission.h"

namespace tessik::voice {
namespace {

using platform::AudioError;
using platform::AudioErrorKind;
using platform::MicAuthorization;
using platform::SampleFormat;
using platform::StreamConfig;

// Runs one buffer through a new converter. The config must be one that create() accepts, since its
// result is dereferenced unchecked. The output is copied into a vector while the local converter
// still exists, so the caller does not depend on the converter's memory.
template <class T>
std::vector<float> capture_convert(StreamConfig config, std::vector<T> samples) {
  auto converter = *MicConverter::create(config);
  auto out = converter.convert(std::as_bytes(std::span(samples)));
  return {out.begin(), out.end()};
}

TEST(MicConverter, MixesEachFormatToMono) {
  const StreamConfig mono16k_f32{1, 16000, SampleFormat::F32};
  EXPECT_EQ(capture_convert<float>(mono16k_f32, {0.25f, -1.0f, 0.0f}), (std::vector<float>{0.25f, -1.0f, 0.0f}));
  const StreamConfig stereo_i16{2, 16000, SampleFormat::I16};
  // Each pair is one stereo frame, averaged and scaled by 32768: 16384 and -16384 cancel to 0, two
  // full negative samples give exactly -1, and two of 32767 stay just below 1.
  EXPECT_EQ(capture_convert<std::int16_t>(stereo_i16, {16384, -16384, 32767, 32767, -32768, -32768}),
            (std::vector<float>{0.0f, 32767 / 32768.0f, -1.0f}));
  const StreamConfig mono_u16{1, 16000, SampleFormat::U16};
  // Unsigned samples are centred on 32768, so that value is silence, 0 is the lowest level and
  // 65535 is 32767 steps above the middle.
  EXPECT_EQ(capture_convert<std::uint16_t>(mono_u16, {32768, 0, 65535}),
            (std::vector<float>{0.0f, -1.0f, 32767 / 32768.0f}));
  // A buffer that ends inside a frame: the last frame is still divided by the channel count.
  const StreamConfig three{3, 16000, SampleFormat::F32};
  EXPECT_EQ(capture_convert<float>(three, {0.3f, 0.3f, 0.3f, 0.6f}),
            (std::vector<float>{(0.3f + 0.3f + 0.3f) / 3.0f, 0.6f / 3.0f}));
  EXPECT_TRUE(capture_convert<float>(three, {}).empty());
}

TEST(MicConverter, DeviceBuffersJoinWithoutASeam) {
  // 4800 stereo frames, or 100 ms at 48 kHz.
  std::vector<float> stream(4800 * 2);
  // A repeatable pattern between -0.5 and just under 0.5. Neighbouring samples differ strongly, so
  // a sample lost, repeated or swapped at a buffer edge changes the output.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = float((i * 37) % 101) / 101.0f - 0.5f;
  std::vector<float> mono;
  // The frames are mixed here by hand. Starting the sum from -0.0f leaves the first sample
  // unchanged, even a negative zero, and the order of the additions matters because the results
  // are compared exactly.
  for (std::size_t i = 0; i < stream.size(); i += 2) mono.push_back((-0.0f + stream[i] + stream[i + 1]) / 2.0f);
  // The reference resamples the whole mono signal in one call, so it has no buffer edges at which
  // filter state could be lost.
  auto whole = *Resampler::with_input_capacity(48000, 16000, 8192);
  std::vector<float> expected;
  whole.process(mono, expected);

  auto converter = *MicConverter::create({2, 48000, SampleFormat::F32});
  std::vector<float> got;
  std::size_t at = 0;
  // Sizes count samples, not frames: 480 frames, one frame, 1441 frames, an empty buffer and 2000
  // frames. All are even, so no frame is split. They add up to 7844 of the 9600 samples and leave
  // 1756 for the call after the loop.
  for (std::size_t n : {960u, 2u, 1441u * 2, 0u, 4000u}) {
    n = std::min(n, stream.size() - at);
    auto out = converter.convert(std::as_bytes(std::span(stream).subspan(at, n)));
    // The output is copied out before the next convert() call, so nothing relies on an earlier
    // result staying valid.
    got.insert(got.end(), out.begin(), out.end());
    at += n;
  }
  auto rest = converter.convert(std::as_bytes(std::span(stream).subspan(at)));
  got.insert(got.end(), rest.begin(), rest.end());
  // Exact equality, not nearness: cutting the stream into buffers must not change a single sample.
  EXPECT_EQ(got, expected);
}

TEST(MicErrors, MapTheAudioLayersKinds) {
  // One audio error kind with the text expected while a stream is running. The loop then expects
  // the same text from mic_open_error() for the kinds that are not dropped.
  struct Case {
    AudioErrorKind kind;
    std::optional<std::string> while_streaming;  // none: dropped
  };
  const std::string denied = MicError::permission_denied().text();
  const Case cases[] = {
      {AudioErrorKind::RouteChanged, std::nullopt},
      {AudioErrorKind::RealtimeDenied, std::nullopt},
      {AudioErrorKind::Xrun, std::nullopt},
      {AudioErrorKind::DeviceNotAvailable, "No microphone is available."},
      {AudioErrorKind::PermissionDenied, denied},
      {AudioErrorKind::DeviceBusy,
       "microphone error: The requested device is temporarily busy. Another application or stream may be using it."},
      {AudioErrorKind::StreamInvalidated,
       "microphone error: The stream configuration is no longer valid and must be rebuilt."},
      {AudioErrorKind::Other, "microphone error: An error occurred."},
  };
  for (const auto& c : cases) {
    auto streaming = mic_stream_error({c.kind, {}});
    EXPECT_EQ(streaming.has_value(), c.while_streaming.has_value()) << int(c.kind);
    if (streaming) {
      EXPECT_EQ(streaming->text(), *c.while_streaming);
    }
    // Outside a running stream nothing is dropped.
    if (c.while_streaming) {
      EXPECT_EQ(mic_open_error({c.kind, {}}).text(), *c.while_streaming);
    }
  }
  // The route change that a running stream drops becomes a full message when it happens on
  // opening.
  EXPECT_EQ(mic_open_error({AudioErrorKind::RouteChanged, {}}).text(),
            "microphone error: The audio route changed. The stream was automatically rerouted to a different device.");
  // An unclassified error shows the message that came with it, where the kinds in the table get a
  // fixed sentence.
  EXPECT_EQ(mic_open_error({AudioErrorKind::Unclassified, "Protocol error"}).text(),
            "microphone error: Protocol error");
}

// Starts captures on a fake host with two inputs. The callbacks hold a plain pointer to the
// fixture, so a capture must not deliver anything after the fixture is gone.
class CaptureWithFakeHost : public ::testing::Test {
 protected:
  // The flag marks the default input, here Desk Mic. It is added last, so the failure table can
  // change or remove the default through inputs.back().
  void SetUp() override {
    host->inputs.push_back({test::FakeAudioHost::input("USB Mic", {1, 16000, SampleFormat::F32}), false});
    host->inputs.push_back({test::FakeAudioHost::input("Desk Mic", {2, 48000, SampleFormat::I16}), true});
  }

  support::Result<Capture, MicError> start(std::optional<std::string> device = std::nullopt) {
    return Capture::start(
        host, std::move(device),
        [this](std::span<const float> s) {
          std::lock_guard lock(mutex);
          samples.insert(samples.end(), s.begin(), s.end());
          ++calls;
        },
        [this](MicError e) {
          std::lock_guard lock(mutex);
          errors.push_back(e.text());
        });
  }

  std::shared_ptr<test::FakeAudioHost> host = std::make_shared<test::FakeAudioHost>();
  // Guards samples, calls and errors, which the capture's callbacks write and the tests read.
  std::mutex mutex;
  std::vector<float> samples;
  int calls = 0;
  std::vector<std::string> errors;
};

TEST_F(CaptureWithFakeHost, DeliversSixteenKilohertzMonoUntilShutdown) {
  auto capture = start();
  ASSERT_TRUE(capture) << capture.failure().text();
  EXPECT_EQ(host->input_stream()->config, (StreamConfig{2, 48000, SampleFormat::I16}));  // the device's own format
  EXPECT_EQ(test::threads_named("voice-input"), 1);
  // The sample value 16384 is half of 32768, so a settled output must read 0.5.
  const std::vector<std::int16_t> buffer(960 * 2, 16384);  // 20 ms of stereo at 48 kHz
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(host->deliver(std::span<const std::int16_t>(buffer)));
  ASSERT_TRUE(host->deliver(std::span<const std::int16_t>()));  // an empty buffer still calls back
  {
    // The lock covers only the checks. It is released before shutdown(), so a callback waiting for
    // it could still finish.
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, 11);
    // Ten buffers of 960 frames are 9600 frames at 48 kHz, hence 3200 at 16 kHz. The tolerance of
    // 16 leaves room for samples still held in the filter.
    EXPECT_NEAR(double(samples.size()), 3200.0, 16.0);  // a third as many samples, less the filter's delay
    EXPECT_NEAR(samples.back(), 0.5f, 1e-4);
  }
  capture->shutdown();
  EXPECT_FALSE(host->deliver(std::span<const std::int16_t>(buffer)));  // the stream is closed
  EXPECT_EQ(test::threads_named("voice-input"), 0);
  capture->shutdown();  // again: nothing more happens
}

TEST_F(CaptureWithFakeHost, ANamedDeviceIsFoundByItsExactName) {
  auto capture = start("USB Mic");
  ASSERT_TRUE(capture) << capture.failure().text();
  const std::vector<float> buffer = {0.1f, 0.2f};
  host->deliver(std::span<const float>(buffer));
  // Declared after the capture, so the lock is released before the capture is destroyed.
  std::lock_guard lock(mutex);
  EXPECT_EQ(samples, buffer);  // 16 kHz mono f32 passes unchanged
}

TEST_F(CaptureWithFakeHost, ErrorsOfTheRunningStream) {
  auto capture = start();
  ASSERT_TRUE(capture);
  host->fail_input({AudioErrorKind::RouteChanged, {}});
  host->fail_input({AudioErrorKind::Xrun, {}});
  host->fail_input({AudioErrorKind::DeviceNotAvailable, {}});
  host->fail_input({AudioErrorKind::DeviceNotAvailable, {}});
  std::lock_guard lock(mutex);
  // The route change and the xrun are dropped. The two equal device errors are both reported, so
  // repeats are not merged.
  EXPECT_EQ(errors, (std::vector<std::string>{"No microphone is available.", "No microphone is available."}));
}

TEST_F(CaptureWithFakeHost, AFailedStartLeavesNothingBehind) {
  // The setup is a plain function pointer, so the lambdas in the table cannot capture anything and
  // work only on the host they are given.
  struct Case {
    const char* what;
    void (*setup)(test::FakeAudioHost&);
    std::optional<std::string> device;
    std::string message;
  };
  // The name "usb mic" differs from "USB Mic" only in case and must not match. The i32 and rate 0
  // cases change the default device, which is the last input.
  const Case cases[] = {
      {"no default", [](test::FakeAudioHost& h) { h.inputs.pop_back(); }, std::nullopt, "No microphone is available."},
      {"unknown name", [](test::FakeAudioHost&) {}, "usb mic", "microphone 'usb mic' was not found"},
      {"i32 device", [](test::FakeAudioHost& h) { h.inputs.back().device.config.format = SampleFormat::I32; },
       std::nullopt, "unsupported microphone sample format i32"},
      {"rate 0", [](test::FakeAudioHost& h) { h.inputs.back().device.config.sample_rate = 0; }, std::nullopt,
       "sample rates must be non-zero"},
      {"listing refused",
       [](test::FakeAudioHost& h) {
         h.list_error = AudioError{AudioErrorKind::PermissionDenied, {}};
       },
       std::nullopt, MicError::permission_denied().text()},
      {"device gone",
       [](test::FakeAudioHost& h) {
         h.open_error = AudioError{AudioErrorKind::DeviceNotAvailable, {}};
       },
       std::nullopt, "No microphone is available."},
      {"no server",
       [](test::FakeAudioHost& h) {
         h.open_error = AudioError{AudioErrorKind::HostNotAvailable, {}};
       },
       std::nullopt,
       "microphone error: The requested audio host is not available. The subsystem or daemon may not be installed or "
       "running."},
  };
  for (const auto& c : cases) {
    // Each case gets a new host. SetUp() has already run once for the test, so filling the same
    // host again would double its inputs and keep the changes of the case before.
    host = std::make_shared<test::FakeAudioHost>();
    SetUp();
    c.setup(*host);
    auto capture = start(c.device);
    ASSERT_FALSE(capture) << c.what;
    EXPECT_EQ(capture.failure().text(), c.message) << c.what;
    EXPECT_EQ(test::threads_named("voice-input"), 0) << c.what;
  }
}

TEST_F(CaptureWithFakeHost, ListsMicrophoneNamesAsTheHostGivesThem) {
  host->inputs.push_back({test::FakeAudioHost::input("USB Mic", {1, 16000, SampleFormat::F32}), false});
  // The host's order is kept and the repeated name appears twice. A listing error below gives an
  // empty list instead of a failure.
  EXPECT_EQ(input_devices(*host), (std::vector<std::string>{"USB Mic", "Desk Mic", "USB Mic"}));
  host->list_error = AudioError{AudioErrorKind::HostNotAvailable, {}};
  EXPECT_TRUE(input_devices(*host).empty());
}

TEST(MicPermissionCheck, AsksOnlyWhenUndecidedAndWaitsForTheAnswer) {
  struct Case {
    MicAuthorization state;
    std::optional<bool> answer;  // none: the prompt is never answered
    std::optional<std::string> error;
    int prompts;
  };
  const std::string denied = MicError::permission_denied().text();
  const Case cases[] = {
      {MicAuthorization::Authorized, std::nullopt, std::nullopt, 0},
      {MicAuthorization::Denied, std::nullopt, denied, 0},
      {MicAuthorization::Restricted, std::nullopt, denied, 0},
      {MicAuthorization::Unavailable, std::nullopt, "AVFoundation audio media type is unavailable", 0},
      {MicAuthorization::NotDetermined, true, std::nullopt, 1},
      {MicAuthorization::NotDetermined, false, denied, 1},
      {MicAuthorization::NotDetermined, std::nullopt, "microphone permission prompt timed out", 1},
  };
  for (const auto& c : cases) {
    test::FakeMicAccess access(c.state);
    access.prompt_answer = c.answer;
    // With a limit of zero the unanswered prompt times out without slowing the test, while an
    // answer that is already there still counts.
    auto result = ensure_mic_access(access, std::chrono::milliseconds(0));  // the limit, already reached
    EXPECT_EQ(result.ok(), !c.error) << int(c.state);
    // A result of the wrong kind has been reported by the check above; the guard keeps failure()
    // from being read on a success.
    if (c.error && !result) {
      EXPECT_EQ(result.failure().text(), *c.error);
    }
    EXPECT_EQ(access.prompts(), c.prompts);
    access.answer(true);  // a late answer is dropped
  }
  platform::GrantedMicAccess linux_access;
  EXPECT_TRUE(ensure_mic_access(linux_access).ok());
  EXPECT_EQ(mic_permission(linux_access), MicPermission::Granted);
}

TEST(MicPermissionCheck, ReadsTheStateWithoutAsking) {
  // Restricted reads as denied. Unavailable reads as undetermined here, although
  // ensure_mic_access() fails for it with a message of its own.
  const std::pair<MicAuthorization, std::string_view> cases[] = {
      {MicAuthorization::Authorized, "granted"},       {MicAuthorization::Denied, "denied"},
      {MicAuthorization::Restricted, "denied"},        {MicAuthorization::NotDetermined, "undetermined"},
      {MicAuthorization::Unavailable, "undetermined"},
  };
  for (auto [state, expected] : cases) {
    test::FakeMicAccess access(state);
    EXPECT_EQ(to_string(mic_permission(access)), expected);
    EXPECT_EQ(access.prompts(), 0);
  }
}

}  // namespace
}  // namespace tessik::voice
