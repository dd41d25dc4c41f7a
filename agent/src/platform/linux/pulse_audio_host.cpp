/*
 * Looks up audio devices and opens record and playback streams through libpulse. Lookups run on a
 * short-lived connection: a request is started with the loop locked, callbacks on the loop thread
 * fill a query struct on the caller's stack, and a signal wakes the caller. An opened stream keeps
 * its connection for life, and its callbacks pass audio and errors to the owner on the loop
 * thread. The stream pointer and the ready flag are shared between both threads, so they are
 * changed only with the loop locked.
 */
#include "platform/linux/pulse_audio_host.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "platform/linux/pulse_connection.h"

namespace tessik::platform {

namespace {

// What a device delivers or takes, as far as the streams here use it. A
// device of another native format (s24, s32, ...) gets f32 streams: the
// server converts, instead of the microphone being refused.
StreamConfig config_of(const pa_sample_spec& spec) {
  // Only 16-bit samples in this machine's byte order stay I16. For example, s16 at 48000 Hz stays
  // I16 at 48000 Hz, while s24 at the same rate becomes F32; rate and channels are kept.
  StreamConfig config;
  config.channels = spec.channels;
  config.sample_rate = spec.rate;
  config.format = spec.format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
  return config;
}

// The way back from config_of: any format but I16 becomes 32-bit float. libpulse keeps the channel
// count in 8 bits, hence the narrowing.
pa_sample_spec spec_of(const StreamConfig& config) {
  pa_sample_spec spec{};
  spec.format = config.format == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
  spec.rate = config.sample_rate;
  spec.channels = std::uint8_t(config.channels);
  return spec;
}

// The loop must stay the first member and the result the second, because run_query fills the
// struct by position; the same holds for SinkQuery.
struct SourceQuery {
  pa_threaded_mainloop* loop;
  std::vector<InputDevice> found;  // microphones only: monitors of outputs are left out
};

// libpulse calls this once per source and then once more with eol set, positive at the end of the
// list and negative on a failure. Only that last call wakes the waiting thread.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* query = static_cast<SourceQuery*>(data);
  if (eol) {
    pa_threaded_mainloop_signal(query->loop, 0);
    return;
  }
  // The description becomes the name that is listed and matched, the server's own source name the
  // id used for opening. A source without a description could not be chosen by name, so it is left
  // out.
  if (!info || info->monitor_of_sink != PA_INVALID_INDEX || !info->description) return;
  query->found.push_back({info->description, info->name, config_of(info->sample_spec)});
}

struct SinkQuery {
  pa_threaded_mainloop* loop;
  std::optional<OutputDevice> found;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* query = static_cast<SinkQuery*>(data);
  if (eol) {
    pa_threaded_mainloop_signal(query->loop, 0);
    return;
  }
  if (!info) return;
  // Unlike a source, a sink without a description is kept, with an empty name.
  query->found = OutputDevice{info->description ? info->description : "", info->name, config_of(info->sample_spec),
                              std::pair<std::uint32_t, std::uint32_t>{1, std::numeric_limits<std::uint32_t>::max()}};
}

struct ServerQuery {
  pa_threaded_mainloop* loop;
  std::string default_source;
  std::string default_sink;
};

// There is a single reply here and no end marker, so each call wakes the waiter. A missing default
// leaves its string empty, which the callers take as no device.
void on_server(pa_context*, const pa_server_info* info, void* data) {
  auto* query = static_cast<ServerQuery*>(data);
  if (info && info->default_source_name) query->default_source = info->default_source_name;
  if (info && info->default_sink_name) query->default_sink = info->default_sink_name;
  pa_threaded_mainloop_signal(query->loop, 0);
}

// Runs a query on a short connection of its own.
template <class Query, class Start>
AudioResult<Query> run_query(const std::optional<std::string>& server, Start start) {
  auto connection = pulse::Connection::open(server);
  if (!connection) return std::move(connection).take_error();
  pulse::Connection& c = **connection;
  // Locked from before the request starts until the result is read, since the callbacks write into
  // the query below from the loop thread; the wait releases the lock while it sleeps. Being
  // declared after the connection, the lock is released before the connection's destructor takes
  // it again and stops the loop.
  pulse::Lock lock(c.loop());
  Query query{c.loop(), {}};
  if (!c.wait(start(c.context(), &query))) return c.last_error();
  return query;
}

AudioResult<ServerQuery> server_defaults(const std::optional<std::string>& server) {
  auto connection = pulse::Connection::open(server);
  if (!connection) return std::move(connection).take_error();
  pulse::Connection& c = **connection;
  pulse::Lock lock(c.loop());
  ServerQuery query{c.loop(), {}, {}};
  if (!c.wait(pa_context_get_server_info(c.context(), on_server, &query))) return c.last_error();
  return query;
}

// A stream and the connection it runs on; destroying it disconnects the
// stream first, so no callback runs once the destructor has returned.
class PulseStream final : public AudioStream {
 public:
  // One class serves both directions: open_input passes empty output callbacks and open_output
  // empty input callbacks.
  PulseStream(std::unique_ptr<pulse::Connection> connection, InputCallbacks input, OutputCallbacks output)
      : connection_(std::move(connection)), input_(std::move(input)), output_(std::move(output)) {}

  // Must not run inside one of the stream's own callbacks: those run on the loop thread, which can
  // neither lock nor stop its own loop.
  ~PulseStream() override {
    // Empty when opening failed or when on_state has already freed a lost stream.
    if (stream_) {
      pulse::Lock lock(connection_->loop());
      detach();
    }
    // The lock is released by now, as stopping the loop requires. Resetting here joins the loop
    // thread while the callback members still exist; left to member destruction, they would go
    // before the connection.
    connection_.reset();
  }

  void drop_buffered() override {
    pulse::Lock lock(connection_->loop());
    // Does nothing for a recording, for a stream that is not ready yet or for one already lost.
    // ready_ stays true after a loss, so stream_ has to be tested as well.
    if (!stream_ || !ready_ || output_.render == nullptr) return;
    // The server then asks for a new buffer at once; nothing is waited for.
    if (pa_operation* flushed = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(flushed);
  }

  AudioResult<void> open_record(const std::string& source, const StreamConfig& config) {
    pulse::Lock lock(connection_->loop());
    const pa_sample_spec spec = spec_of(config);
    stream_ = pa_stream_new(connection_->context(), "Microphone", &spec, nullptr);
    if (!stream_) return connection_->last_error();
    watch();
    pa_stream_set_read_callback(stream_, on_read, this);
    pa_stream_set_overflow_callback(stream_, on_overflow, this);
    // Delivered in pieces of about 10 ms, so the listener hears speech promptly.
    pa_buffer_attr attr;
    // All bits set is libpulse's mark for "server's default", so each field not assigned below is
    // left to the server.
    std::memset(&attr, 0xff, sizeof attr);
    // For 48000 Hz mono s16, 10000 microseconds are 480 frames of 2 bytes, so 960 bytes.
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(10000, &spec));
    // The stream stays on the device it was opened on: when the device goes
    // away the stream fails, instead of quietly recording another source.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // From here on a stream object exists, so a failure goes through fail_open, which also frees
    // it.
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return fail_open();
    return wait_ready();
  }

  AudioResult<void> open_playback(const std::string& sink, const StreamConfig& config,
                                  std::optional<std::uint32_t> buffer_frames) {
    pulse::Lock lock(connection_->loop());
    const pa_sample_spec spec = spec_of(config);
    stream_ = pa_stream_new(connection_->context(), "Voice replies", &spec, nullptr);
    if (!stream_) return connection_->last_error();
    watch();
    pa_stream_set_write_callback(stream_, on_write, this);
    // A short server buffer, so that stopping a reply silences it at once:
    // the server asks for one period at a time and holds about two.
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    const std::size_t frame = pa_frame_size(&spec);
    // Counted in frames: without a requested size, 48000 Hz gives 480 frames, or 10 ms.
    const std::uint32_t period = buffer_frames ? *buffer_frames : config.sample_rate / 100;
    // With 480 frames of stereo f32 at 8 bytes each, minreq is 3840 bytes and tlength 11520.
    attr.minreq = std::uint32_t(period * frame);
    attr.tlength = std::uint32_t(3 * period * frame);
    // Playback starts once one period has been written, rather than after the larger prebuffer the
    // server would choose.
    attr.prebuf = attr.minreq;
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) return fail_open();
    return wait_ready();
  }

 private:
  // Has to come before the stream is connected: wait_ready sleeps until on_state signals the loop.
  void watch() {
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_moved_callback(stream_, on_moved, this);
  }

  // The error is read before detach, because disconnecting a stream that is not connected sets an
  // error code of its own on the context.
  AudioError fail_open() {
    AudioError error = connection_->last_error();
    detach();
    return error;
  }

  // Called with the loop locked. The state is read anew after each wake-up, since a signal does
  // not say what changed. Until ready_ is set, on_state only signals, so a failure while opening
  // is returned from here and not also sent to the error callback.
  AudioResult<void> wait_ready() {
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) {
        ready_ = true;
        return {};
      }
      if (!PA_STREAM_IS_GOOD(state)) return fail_open();
      pa_threaded_mainloop_wait(connection_->loop());
    }
  }

  // Called with the loop locked.
  void detach() {
    // The callbacks are cleared first, so that the state change caused by disconnecting does not
    // come back into on_state. The null pointer at the end tells the destructor and drop_buffered
    // that nothing is left to free or flush.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // Only one of the two callback sets is filled, so the owner hears an error once.
  void report(const AudioError& error) {
    if (input_.error) input_.error(error);
    if (output_.error) output_.error(error);
  }

  static void on_state(pa_stream* s, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    // Wakes wait_ready, which reads the state itself.
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (!self->ready_ || PA_STREAM_IS_GOOD(pa_stream_get_state(s))) return;
    // The device went away or the server dropped us: free the stream now
    // and tell the owner once.
    AudioError error = self->connection_->usable() ? self->connection_->last_error()
                                                   : AudioError{AudioErrorKind::HostNotAvailable, {}};
    // error_from_code has no case for PA_OK, so a stream that failed without a recorded error
    // arrives as Unclassified with the text for success. With the context itself still fine, it is
    // reported as a lost device instead.
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && error.kind == AudioErrorKind::Unclassified &&
        pa_context_errno(self->connection_->context()) == PA_OK)
      error = AudioError{AudioErrorKind::DeviceNotAvailable, {}};
    // Detaching first removes the callbacks, so no second report can follow the one below.
    self->detach();
    self->report(error);
  }

  // A move or an overflow is only reported; the stream stays open and keeps its callbacks, unlike
  // after a failure in on_state.
  static void on_moved(pa_stream*, void* self_ptr) {
    static_cast<PulseStream*>(self_ptr)->report({AudioErrorKind::RouteChanged, {}});
  }
  static void on_overflow(pa_stream*, void* self_ptr) {
    static_cast<PulseStream*>(self_ptr)->report({AudioErrorKind::Xrun, {}});
  }

  static void on_read(pa_stream* s, std::size_t, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Several fragments may be waiting by the time this runs, so it reads until none is left.
    while (pa_stream_readable_size(s) > 0) {
      // Zero bytes means that nothing was peeked, so there is nothing to drop either.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (no data for a stretch) is skipped.
      if (data) self->input_.data(std::span(static_cast<const std::byte*>(data), bytes));
      // Needed for a hole too, otherwise the next peek would return the same hole again. The drop
      // also ends the life of the data passed above, so the listener must copy what it wants to
      // keep.
      pa_stream_drop(s);
    }
  }

  static void on_write(pa_stream* s, std::size_t bytes, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    void* buffer = nullptr;
    std::size_t size = bytes;
    // libpulse may lower size below the number of bytes asked for, so the code below uses size and
    // not bytes.
    if (pa_stream_begin_write(s, &buffer, &size) < 0 || !buffer) return;
    // The renderer must fill the whole span, with silence if it has no sound, because all of it is
    // sent to the server.
    self->output_.render(std::span(static_cast<std::byte*>(buffer), size));
    pa_stream_write(s, buffer, size, nullptr, 0, PA_SEEK_RELATIVE);
  }

  std::unique_ptr<pulse::Connection> connection_;
  InputCallbacks input_;
  OutputCallbacks output_;
  // Null before opening, after a failed opening and after a loss.
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

}  // namespace

PulseAudioHost::PulseAudioHost(std::optional<std::string> server) : server_(std::move(server)) {}

AudioResult<std::vector<std::string>> PulseAudioHost::input_device_names() {
  auto sources = run_query<SourceQuery>(
      server_, [](pa_context* c, SourceQuery* q) { return pa_context_get_source_info_list(c, on_source, q); });
  if (!sources) return std::move(sources).take_error();
  std::vector<std::string> names;
  // Monitors and sources without a description were already dropped by on_source. Two devices with
  // the same description appear twice.
  for (auto& device : sources->found) names.push_back(std::move(device.name));
  return names;
}

// Without a name, the server's default is looked up by its id; with one, the whole list is
// searched by description. No match is an empty optional, not an error.
AudioResult<std::optional<InputDevice>> PulseAudioHost::find_input(const std::optional<std::string>& name) {
  if (!name) {
    auto defaults = server_defaults(server_);
    if (!defaults) return std::move(defaults).take_error();
    if (defaults->default_source.empty()) return std::optional<InputDevice>();
    const std::string source = defaults->default_source;
    // A default that is the monitor of an output (the server's choice when
    // there is no microphone) is not found: it would record what plays.
    auto found = run_query<SourceQuery>(server_, [&](pa_context* c, SourceQuery* q) {
      return pa_context_get_source_info_by_name(c, source.c_str(), on_source, q);
    });
    if (!found) {
      // The two queries use separate connections, so the default can vanish in between; that
      // counts as no device.
      if (found.failure().kind == AudioErrorKind::DeviceNotAvailable) return std::optional<InputDevice>();
      return std::move(found).take_error();
    }
    // Also reached when on_source left out the default because it is a monitor.
    if (found->found.empty()) return std::optional<InputDevice>();
    return std::optional<InputDevice>(std::move(found->found.front()));
  }
  auto sources = run_query<SourceQuery>(
      server_, [](pa_context* c, SourceQuery* q) { return pa_context_get_source_info_list(c, on_source, q); });
  if (!sources) return std::move(sources).take_error();
  // When several devices share a description, the first in the server's order is taken.
  for (auto& device : sources->found)
    if (device.name == *name) return std::optional<InputDevice>(std::move(device));
  return std::optional<InputDevice>();
}

// Takes the same two steps as find_input without a name, but on_sink filters nothing, so the
// sink's answer is passed on as it is.
AudioResult<std::optional<OutputDevice>> PulseAudioHost::default_output() {
  auto defaults = server_defaults(server_);
  if (!defaults) return std::move(defaults).take_error();
  if (defaults->default_sink.empty()) return std::optional<OutputDevice>();
  const std::string sink = defaults->default_sink;
  auto found = run_query<SinkQuery>(server_, [&](pa_context* c, SinkQuery* q) {
    return pa_context_get_sink_info_by_name(c, sink.c_str(), on_sink, q);
  });
  if (!found) {
    if (found.failure().kind == AudioErrorKind::DeviceNotAvailable) return std::optional<OutputDevice>();
    return std::move(found).take_error();
  }
  return std::move(found->found);
}

AudioResult<std::unique_ptr<AudioStream>> PulseAudioHost::open_input(const InputDevice& device,
                                                                     const StreamConfig& config,
                                                                     InputCallbacks callbacks) {
  auto connection = pulse::Connection::open(server_);
  if (!connection) return std::move(connection).take_error();
  auto stream = std::make_unique<PulseStream>(std::move(*connection), std::move(callbacks), OutputCallbacks{});
  // Opens by id, not by the description shown to the user. On failure the stream object goes out
  // of scope, which also closes its connection.
  auto opened = stream->open_record(device.id, config);
  if (!opened) return std::move(opened).take_error();
  return std::unique_ptr<AudioStream>(std::move(stream));
}

AudioResult<std::unique_ptr<AudioStream>> PulseAudioHost::open_output(const OutputDevice& device,
                                                                      const StreamConfig& config,
                                                                      std::optional<std::uint32_t> buffer_frames,
                                                                      OutputCallbacks callbacks) {
  auto connection = pulse::Connection::open(server_);
  if (!connection) return std::move(connection).take_error();
  auto stream = std::make_unique<PulseStream>(std::move(*connection), InputCallbacks{}, std::move(callbacks));
  // The same ownership holds for playback: the connection belongs to the stream from its
  // construction, so an early return closes both.
  auto opened = stream->open_playback(device.id, config, buffer_frames);
  if (!opened) return std::move(opened).take_error();
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace tessik::platform
