/*
 * Plays queued reply buffers and records the microphone through one pair of 48 kHz mono streams,
 * so that what is played can be removed from what is recorded. The render callback fills the
 * output from the queue and hands the same samples to the canceller as its reference; the input
 * callback cleans its samples and passes them to the installed tap. Both work on a shared Live
 * object, whose queue, tap and playing flag the graph's methods change under its mutex. Replies
 * are heard only once start has set the playing flag.
 */
#include "voice/echo_canceller/echo_cancelling_graph.h"

#include <fmt/format.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "voice/echo_canceller/echo_canceller.h"

namespace tessik::voice::echo_canceller {
namespace {

constexpr std::uint32_t kPeriodFrames = kGraphRate / 100;  // 10 ms
const platform::StreamConfig kMono48k{1, kGraphRate, platform::SampleFormat::F32};

// Runs one call into the audio layer; an exception it lets out becomes the
// step's error instead of ending the worker.
template <class F>
auto guarded(const char* label, F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    return Error{fmt::format("{} failed: {}", label, e.what())};
  } catch (...) {
    return Error{fmt::format("{} failed with an unknown exception", label)};
  }
}

std::string start_failure(const std::string& why) {
  return fmt::format(
      "Echo cancellation could not start the audio engine ({}). Turn echo cancellation off in Settings > Voice to "
      "use the standard audio path.",
      why);
}

// What the audio callbacks share with the graph.
struct Live {
  explicit Live(Sender<Command> commands) : commands(std::move(commands)) {}

  struct Buffer {
    std::uint64_t id;
    std::vector<float> samples;
    std::size_t pos = 0;
  };

  Sender<Command> commands;
  // Set by the factory before any stream exists; both callbacks use it without a null check.
  std::unique_ptr<EchoCanceller> canceller;
  // Guards queue, playing and tap. The callbacks release it before samples go to the canceller or
  // the tap and before Played is posted.
  std::mutex mutex;
  std::deque<Buffer> queue;
  bool playing = false;
  std::shared_ptr<MicrophoneTap> tap;
  // Set from a stream's error callback and read by is_running, so that the next start rebuilds
  // both streams.
  std::atomic<bool> failed{false};
  std::vector<float> cleaned;  // used by the input callback only

  void render(std::span<std::byte> bytes) {
    const std::size_t n = bytes.size() / sizeof(float);
    std::vector<float> out(n, 0.0f);
    std::vector<std::uint64_t> played;
    {
      std::lock_guard lock(mutex);
      std::size_t filled = 0;
      // With 480 samples wanted, 300 left in the front buffer and 1000 in the next, the passes
      // take 300 and then 180, leaving the second buffer at position 180. An empty buffer takes
      // nothing, counts as played at once and is popped, so the loop moves on. Whatever stays
      // unfilled is silence.
      while (playing && filled < n && !queue.empty()) {
        auto& front = queue.front();
        const std::size_t take = std::min(n - filled, front.samples.size() - front.pos);
        std::copy_n(front.samples.begin() + std::ptrdiff_t(front.pos), take, out.begin() + std::ptrdiff_t(filled));
        front.pos += take;
        filled += take;
        if (front.pos == front.samples.size()) {
          played.push_back(front.id);
          queue.pop_front();
        }
      }
    }
    if (n > 0) std::memcpy(bytes.data(), out.data(), n * sizeof(float));
    // The reference includes the silence, so it matches the output whether or not a reply is
    // playing.
    canceller->reference(out);
    for (const auto id : played) commands.send(command::Played{id});
  }

  void input(std::span<const std::byte> bytes) {
    std::vector<float> recorded(bytes.size() / sizeof(float));
    if (!recorded.empty()) std::memcpy(recorded.data(), bytes.data(), recorded.size() * sizeof(float));
    cleaned.clear();
    canceller->clean(recorded, cleaned);
    std::shared_ptr<MicrophoneTap> current;
    {
      std::lock_guard lock(mutex);
      // The copied pointer keeps the tap alive if remove_tap empties the slot while this buffer is
      // still being delivered.
      current = tap;
    }
    if (current && !cleaned.empty()) tap_input(*current, cleaned.data(), cleaned.size(), 1);
  }

  void stream_error(const platform::AudioError& error) {
    using Kind = platform::AudioErrorKind;
    if (error.kind == Kind::Xrun || error.kind == Kind::RealtimeDenied) return;
    // A route change leaves the streams counted as running; the other errors that get this far
    // mark them failed. Either way the worker is told.
    if (error.kind != Kind::RouteChanged) failed = true;
    commands.send(command::ConfigurationChanged{});
  }
};

class EchoCancellingGraph final : public Hardware {
 public:
  EchoCancellingGraph(std::shared_ptr<platform::AudioHost> host, std::shared_ptr<Live> live)
      : host_(std::move(host)), live_(std::move(live)) {}
  ~EchoCancellingGraph() override { stop_engine(); }

  Result<std::uint32_t> input_rate() override {
    auto device = host_->find_input(std::nullopt);
    if (!device || !*device) return Error{"No microphone is available."};
    const auto& config = (**device).config;
    // Judges only the device's own format: 44100 Hz passes and still yields 48000, while 7999 Hz
    // is refused like a missing device.
    if (config.channels < 1 || config.sample_rate < 8000 || config.sample_rate > 384000)
      return Error{"No microphone is available."};
    return kGraphRate;  // the sound server converts the input to the graph's rate
  }

  Status install_tap(std::shared_ptr<MicrophoneTap> tap) override {
    std::lock_guard lock(live_->mutex);
    // The slot holds one tap, so remove_tap has to empty it before another goes in.
    if (live_->tap) return Error{"the microphone is already open"};
    live_->tap = std::move(tap);
    return {};
  }

  void remove_tap() override {
    std::lock_guard lock(live_->mutex);
    live_->tap.reset();
  }

  Status start() override {
    return guarded("starting the audio engine", [&] { return start_streams(); });
  }

  Status start_streams() {
    // While the streams run, as after stop_player, only the playing flag is set again. Otherwise
    // both are closed and reopened, so a failure of one replaces the pair.
    if (!is_running()) {
      stop_engine();
      live_->failed = false;
      auto output = host_->default_output();
      if (!output) return Error{start_failure(output.failure().text())};
      if (!*output) return Error{start_failure("no output device")};
      auto input = host_->find_input(std::nullopt);
      if (!input) return Error{start_failure(input.failure().text())};
      if (!*input) return Error{"No microphone is available."};
      auto live = live_;
      auto out_stream = host_->open_output(**output, kMono48k, kPeriodFrames,
                                           {[live](std::span<std::byte> b) { live->render(b); },
                                            [live](platform::AudioError e) { live->stream_error(e); }});
      if (!out_stream) return Error{start_failure(out_stream.failure().text())};
      // The new output stays local until the input opens too. A failure here closes it on return
      // and leaves both members empty, so is_running stays false.
      auto in_stream = host_->open_input(**input, kMono48k,
                                         {[live](std::span<const std::byte> b) { live->input(b); },
                                          [live](platform::AudioError e) { live->stream_error(e); }});
      if (!in_stream) return Error{start_failure(in_stream.failure().text())};
      output_ = std::move(*out_stream);
      input_ = std::move(*in_stream);
    }
    std::lock_guard lock(live_->mutex);
    live_->playing = true;
    return {};
  }

  // The sender argument is ignored, since render reports through the one in Live. Buffers may be
  // queued before start; they wait until playing is set.
  Status schedule(std::uint64_t id, std::vector<float> samples, Sender<Command>) override {
    if (samples.size() >= (std::size_t(1) << 32)) return Error{"a reply sentence is too long to play"};
    return guarded("scheduling a reply sentence", [&]() -> Status {
      std::lock_guard lock(live_->mutex);
      live_->queue.push_back({id, std::move(samples)});
      return {};
    });
  }

  bool is_running() override { return output_ && input_ && !live_->failed; }

  // Buffers cleared here post no Played. Open streams stay open and render silence until start is
  // called again.
  void stop_player() override {
    {
      std::lock_guard lock(live_->mutex);
      live_->queue.clear();
      live_->playing = false;
    }
    // Outside the lock: the render callback takes it under the stream's own.
    if (output_) output_->drop_buffered();
  }

  void stop_engine() override {
    // Closed outside the lock: a stream's destructor waits for its callbacks.
    input_.reset();
    output_.reset();
    // The queue is kept, so unplayed buffers are heard after the next start unless stop_player
    // clears them first.
    std::lock_guard lock(live_->mutex);
    live_->playing = false;
  }

 private:
  std::shared_ptr<platform::AudioHost> host_;
  std::shared_ptr<Live> live_;
  std::unique_ptr<platform::AudioStream> output_;
  std::unique_ptr<platform::AudioStream> input_;
};

}  // namespace

HardwareFactory echo_cancelling_graph_factory(std::shared_ptr<platform::AudioHost> host) {
  // Each call builds its own canceller and Live but opens no stream; that waits for start.
  return [host](Sender<Command> commands) -> Result<std::unique_ptr<Hardware>> {
    auto live = std::make_shared<Live>(std::move(commands));
    auto canceller = EchoCanceller::create(kGraphRate);
    if (!canceller)
      return fail(
          "Voice processing is unavailable on this computer ({}). Turn echo cancellation off in Settings > Voice.",
          canceller.error());
    live->canceller = std::move(*canceller);
    return std::unique_ptr<Hardware>(new EchoCancellingGraph(host, std::move(live)));
  };
}

}  // namespace tessik::voice::echo_canceller
