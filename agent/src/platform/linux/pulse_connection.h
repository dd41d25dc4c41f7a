// One connection to a PulseAudio server on a threaded main loop of its own,
// for the PulseAudio host and the output volume. Internal to platform/linux.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_error.h"
#include "support/result.h"

namespace tessik::platform::pulse {

// The kind of a libpulse error code.
AudioError error_from_code(int code);

// A point in time after which a wait gives up; none waits for as long as
// the connection lives.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class Connection {
 public:
  // Connects and waits until the context is ready, has failed or the
  // deadline has passed (HostNotAvailable, "no answer in time").
  static support::Result<std::unique_ptr<Connection>, AudioError> open(const std::optional<std::string>& server,
                                                                       Deadline deadline = std::nullopt);
  // Disconnects and stops the main loop (its thread is joined).
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // The context's last error.
  AudioError last_error() const;
  // Whether the context can still be used (call with the loop locked).
  bool usable() const;

  // Waits, with the loop locked, until `op` has finished (or the connection
  // dropped, or the deadline passed: `op` is then cancelled); takes over the
  // reference to `op`. False: it did not finish.
  bool wait(pa_operation* op, Deadline deadline = std::nullopt) const;

 private:
  Connection() = default;
  // One wait on the loop (locked), woken at the deadline at the latest.
  // False when the deadline has passed.
  bool wait_once(Deadline deadline) const;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Holds the main-loop lock for a scope.
class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace tessik::platform::pulse
