// The PulseAudio host against a private server with null sinks.
#include <gtest/gtest.h>

#include "platform/linux/pulse_audio_host.h"
#include "test_support/private_pulse_audio.h"

namespace tessik::platform {
namespace {

class PulseHostService : public ::testing::Test {
 protected:
  // A null pointer means PulseAudio is not installed, and the caller skips. A server that is
  // installed but fails to start is recorded as a test failure, with its log.
  std::unique_ptr<test::PrivatePulseAudio> start(const std::vector<std::string>& modules) {
    if (!test::PrivatePulseAudio::available()) return nullptr;
    auto server = std::make_unique<test::PrivatePulseAudio>(modules);
    EXPECT_FALSE(server->failed()) << server->log();
    return server;
  }
};

TEST_F(PulseHostService, ListsMicrophonesButNotTheMonitorsOfOutputs) {
  // Each null sink brings a monitor source of its own. Remapping the second sink's monitor gives
  // mic_in, a source that is not itself a monitor and so stands for a real microphone.
  auto server = start({"module-null-sink sink_name=spk rate=48000 sink_properties=device.description=Speakers",
                       "module-null-sink sink_name=mic rate=44100 channels=1 format=s32le",
                       "module-remap-source source_name=mic_in master=mic.monitor "
                       "source_properties=device.description=Desk-Microphone"});
  if (!server) GTEST_SKIP() << "pulseaudio is not installed";
  PulseAudioHost host(server->server());

  auto names = host.input_device_names();
  ASSERT_TRUE(names) << names.failure().text();
  // The server has three sources, two of them monitors, so exactly one name is left.
  EXPECT_EQ(*names, std::vector<std::string>{"Desk-Microphone"});

  ASSERT_EQ(server->pactl("set-default-source mic_in"), 0);
  // No name means the server's default source, which the line above has set.
  auto mic = host.find_input(std::nullopt);
  ASSERT_TRUE(mic && *mic);
  EXPECT_EQ((*mic)->name, "Desk-Microphone");
  // An s32 device is opened as f32: the server converts.
  EXPECT_EQ((*mic)->config, (StreamConfig{1, 44100, SampleFormat::F32}));
  auto named = host.find_input("Desk-Microphone");
  ASSERT_TRUE(named && *named);
  // The lookup goes by the description shown to people, while the id is the server's own name for
  // the source.
  EXPECT_EQ((*named)->id, "mic_in");
  // The server does have a source of this description, but as a monitor it is not found, even when
  // asked for by name.
  auto monitor = host.find_input("Monitor of Speakers");
  ASSERT_TRUE(monitor);
  EXPECT_FALSE(*monitor);

  ASSERT_EQ(server->pactl("set-default-sink spk"), 0);
  auto speakers = host.default_output();
  ASSERT_TRUE(speakers && *speakers);
  EXPECT_EQ((*speakers)->name, "Speakers");
  EXPECT_EQ((*speakers)->config, (StreamConfig{2, 48000, SampleFormat::I16}));
}

TEST_F(PulseHostService, AMonitorAsTheDefaultSourceIsNoMicrophone) {
  // With a sink alone, its monitor is the only source the server can take as its default.
  auto server = start({"module-null-sink sink_name=spk"});
  if (!server) GTEST_SKIP() << "pulseaudio is not installed";
  PulseAudioHost host(server->server());
  auto mic = host.find_input(std::nullopt);
  ASSERT_TRUE(mic) << mic.failure().text();
  // No microphone is an empty answer and not an error, and the list of names is empty in the same
  // way.
  EXPECT_FALSE(*mic);
  EXPECT_TRUE(host.input_device_names()->empty());
}

TEST(PulseHost, NoServerIsAHostThatIsNotAvailable) {
  test::TempDir dir;
  // Nothing listens at this path, so connecting fails. This is an error with its own kind, unlike
  // a server that runs but has no microphone.
  PulseAudioHost host("unix:" + (dir.path() / "none").string());
  auto names = host.input_device_names();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.failure().kind, AudioErrorKind::HostNotAvailable);
  EXPECT_FALSE(host.default_output());
}

}  // namespace
}  // namespace tessik::platform
