#include "platform/linux/pulse_volume.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <string>

namespace tessik::platform::pulse {

namespace {

using Clock = std::chrono::steady_clock;

// One connection to the sound server on a main loop of its own, run only
// from the calling thread.
class BlockingConnection {
 public:
  explicit BlockingConnection(std::chrono::milliseconds limit) : deadline_(Clock::now() + limit) {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tessik");
  }
  ~BlockingConnection() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  BlockingConnection(const BlockingConnection&) = delete;
  BlockingConnection& operator=(const BlockingConnection&) = delete;

  // False when no server answers (none running, or not in time).
  bool connect() {
    if (!context_) return false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state) || !iterate()) return false;
    }
  }

  // Runs the loop until `operation` is done; false when it failed or the
  // time ran out.
  bool wait(pa_operation* operation) {
    if (!operation) return false;
    bool done = true;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      if (!iterate()) {
        pa_operation_cancel(operation);
        done = false;
        break;
      }
    }
    pa_operation_unref(operation);
    return done;
  }

  pa_context* context() { return context_; }
  std::string last_error() const { return context_ ? pa_strerror(pa_context_errno(context_)) : "out of memory"; }

 private:
  // One round of the loop, waiting at most until the deadline.
  bool iterate() {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct Sink {
  bool found = false;
  std::string name;
  pa_cvolume volume{};
};

std::optional<Sink> default_sink(BlockingConnection& connection) {
  std::string name;
  auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
    if (info && info->default_sink_name) *static_cast<std::string*>(user) = info->default_sink_name;
  };
  if (!connection.wait(pa_context_get_server_info(connection.context(), on_server, &name)) || name.empty())
    return std::nullopt;
  Sink sink;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    if (eol || !info) return;
    auto* out = static_cast<Sink*>(user);
    out->found = true;
    out->volume = info->volume;
  };
  if (!connection.wait(pa_context_get_sink_info_by_name(connection.context(), name.c_str(), on_sink, &sink)) ||
      !sink.found)
    return std::nullopt;
  sink.name = std::move(name);
  return sink;
}

unsigned percent_of(const pa_cvolume& volume) {
  return static_cast<unsigned>(std::lround(100.0 * pa_cvolume_max(&volume) / PA_VOLUME_NORM));
}

}  // namespace

Found<unsigned> read_volume(std::chrono::milliseconds time_limit) {
  BlockingConnection connection(time_limit);
  if (!connection.connect()) return std::optional<unsigned>{};
  const auto sink = default_sink(connection);
  if (!sink) return std::optional<unsigned>{};
  return std::optional<unsigned>{percent_of(sink->volume)};
}

Found<unsigned> set_volume(unsigned percent, std::chrono::milliseconds time_limit) {
  BlockingConnection connection(time_limit);
  if (!connection.connect()) return std::optional<unsigned>{};
  auto sink = default_sink(connection);
  if (!sink) return std::optional<unsigned>{};

  const auto target = static_cast<pa_volume_t>(std::lround(static_cast<double>(percent) * PA_VOLUME_NORM / 100.0));
  pa_cvolume volume = sink->volume;
  if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED) {
    pa_cvolume_set(&volume, volume.channels, target);  // silent: no balance to keep
  } else {
    pa_cvolume_scale(&volume, target);
  }
  int success = 0;
  auto on_done = [](pa_context*, int ok, void* user) { *static_cast<int*>(user) = ok; };
  if (!connection.wait(
          pa_context_set_sink_volume_by_name(connection.context(), sink->name.c_str(), &volume, on_done, &success)) ||
      !success)
    return fail("the sound server did not change the volume: {}", connection.last_error());

  const auto after = default_sink(connection);
  if (!after) return fail("the sound server did not report the volume after the change");
  return std::optional<unsigned>{percent_of(after->volume)};
}

}  // namespace tessik::platform::pulse
