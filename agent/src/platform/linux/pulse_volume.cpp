/*
 * Reads and sets the volume of the server's default output in percent. Each call opens its own
 * connection and spends one deadline on all its steps together, so a slow connection leaves less
 * time for the queries. No server or no default output gives an empty optional, while a change
 * that fails after the output was found is an error.
 */
#include "platform/linux/pulse_volume.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <string>

#include "platform/linux/pulse_connection.h"

namespace tessik::platform::pulse {

namespace {

// What one query's callbacks fill in; each call wakes the waiting thread.
struct SinkQuery {
  pa_threaded_mainloop* loop = nullptr;
  std::string name{};
  bool found = false;
  pa_cvolume volume{};
  int success = 0;
};

struct Sink {
  std::string name;
  pa_cvolume volume{};
};

// The default output and its volume (with the loop locked).
std::optional<Sink> default_sink(const Connection& connection, Deadline deadline) {
  // The lambdas below capture nothing, as C callbacks must, and reach this struct through the user
  // pointer.
  SinkQuery query;
  query.loop = connection.loop();
  auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
    auto* q = static_cast<SinkQuery*>(user);
    if (info && info->default_sink_name) q->name = info->default_sink_name;
    pa_threaded_mainloop_signal(q->loop, 0);
  };
  if (!connection.wait(pa_context_get_server_info(connection.context(), on_server, &query), deadline) ||
      query.name.empty())
    return std::nullopt;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* q = static_cast<SinkQuery*>(user);
    if (!eol && info) {
      q->found = true;
      q->volume = info->volume;
    }
    pa_threaded_mainloop_signal(q->loop, 0);
  };
  // The reply can finish without delivering a sink, so found is checked besides the wait.
  if (!connection.wait(pa_context_get_sink_info_by_name(connection.context(), query.name.c_str(), on_sink, &query),
                       deadline) ||
      !query.found)
    return std::nullopt;
  return Sink{std::move(query.name), query.volume};
}

// The loudest channel counts. PA_VOLUME_NORM is 65536, so 32768 gives 50, and an amplified 98304
// gives 150.
unsigned percent_of(const pa_cvolume& volume) {
  return static_cast<unsigned>(std::lround(100.0 * pa_cvolume_max(&volume) / PA_VOLUME_NORM));
}

std::string context_error(const Connection& connection) { return pa_strerror(pa_context_errno(connection.context())); }

}  // namespace

Found<unsigned> read_volume(std::chrono::milliseconds time_limit) {
  const Deadline deadline = std::chrono::steady_clock::now() + time_limit;
  auto connection = Connection::open(std::nullopt, deadline);
  if (!connection) return std::optional<unsigned>{};
  Lock lock((*connection)->loop());
  const auto sink = default_sink(**connection, deadline);
  if (!sink) return std::optional<unsigned>{};
  return std::optional<unsigned>{percent_of(sink->volume)};
}

Found<unsigned> set_volume(unsigned percent, std::chrono::milliseconds time_limit) {
  const Deadline deadline = std::chrono::steady_clock::now() + time_limit;
  auto connection = Connection::open(std::nullopt, deadline);
  if (!connection) return std::optional<unsigned>{};
  const Connection& c = **connection;
  Lock lock(c.loop());
  auto sink = default_sink(c, deadline);
  if (!sink) return std::optional<unsigned>{};

  // For 30 percent this is 19660.8, rounded to 19661, which percent_of turns back into 30.
  const auto target = static_cast<pa_volume_t>(std::lround(static_cast<double>(percent) * PA_VOLUME_NORM / 100.0));
  pa_cvolume volume = sink->volume;
  if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED) {
    pa_cvolume_set(&volume, volume.channels, target);  // silent: no balance to keep
  } else {
    // Scales the loudest channel to the target and the others in proportion: 65536 and 32768 with
    // target 32768 become 32768 and 16384.
    pa_cvolume_scale(&volume, target);
  }
  SinkQuery done;
  done.loop = c.loop();
  auto on_done = [](pa_context*, int ok, void* user) {
    auto* q = static_cast<SinkQuery*>(user);
    q->success = ok;
    pa_threaded_mainloop_signal(q->loop, 0);
  };
  // Two things can go wrong: no reply before the deadline, or a reply in which the server refuses.
  if (!c.wait(pa_context_set_sink_volume_by_name(c.context(), sink->name.c_str(), &volume, on_done, &done), deadline) ||
      !done.success)
    return fail("the sound server did not change the volume: {}", context_error(c));

  // Read back, so the result is what the server now reports and not the percentage asked for.
  const auto after = default_sink(c, deadline);
  if (!after) return fail("the sound server did not report the volume after the change");
  return std::optional<unsigned>{percent_of(after->volume)};
}

}  // namespace tessik::platform::pulse
