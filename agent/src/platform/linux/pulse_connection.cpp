/*
 * Runs a libpulse context on its own loop thread and turns its asynchronous replies into blocking
 * waits. Opening starts the thread, connects and waits until the context is ready; after that a
 * caller locks the loop, starts an operation and hands it to wait. Callbacks only signal the loop,
 * and the waiting side reads the state again after each wake-up.
 */
#include "platform/linux/pulse_connection.h"

namespace tessik::platform::pulse {

// Only the default case carries a text; for the others the kind alone has to do. PA_OK has no case
// and ends up there too.
AudioError error_from_code(int code) {
  switch (code) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      return {AudioErrorKind::PermissionDenied, {}};
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
    case PA_ERR_NODATA:
      return {AudioErrorKind::DeviceNotAvailable, {}};
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_VERSION:
    case PA_ERR_NOTIMPLEMENTED:
      return {AudioErrorKind::HostNotAvailable, {}};
    case PA_ERR_BUSY:
    case PA_ERR_EXIST:
      return {AudioErrorKind::DeviceBusy, {}};
    case PA_ERR_INVALID:
      return {AudioErrorKind::InvalidArgument, {}};
    case PA_ERR_TOOLARGE:
    case PA_ERR_TIMEOUT:
      return {AudioErrorKind::ResourceLimit, {}};
    case PA_ERR_NOTSUPPORTED:
      return {AudioErrorKind::ConfigNotSupported, {}};
    case PA_ERR_BADSTATE:
      return {AudioErrorKind::StreamInvalidated, {}};
    default:
      return {AudioErrorKind::Unclassified, pa_strerror(code)};
  }
}

namespace {
void on_context_state(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
}  // namespace

support::Result<std::unique_ptr<Connection>, AudioError> Connection::open(const std::optional<std::string>& server,
                                                                          Deadline deadline) {
  // Owns the loop and the context from the start, so each early return below cleans up through the
  // destructor. The lock is declared later and is therefore released first.
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return AudioError{AudioErrorKind::ResourceLimit, {}};
  pa_threaded_mainloop_set_name(c->loop_, "voice-pulse");
  if (pa_threaded_mainloop_start(c->loop_) < 0) return AudioError{AudioErrorKind::ResourceLimit, {}};

  Lock lock(c->loop_);
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tessik");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.tessik.desktop");
  c->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), "Tessik", props);
  pa_proplist_free(props);
  if (!c->context_) return AudioError{AudioErrorKind::ResourceLimit, {}};
  pa_context_set_state_callback(c->context_, on_context_state, c->loop_);
  // A null server lets libpulse choose, and the flag keeps it from starting one.
  if (pa_context_connect(c->context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return c->last_error();
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(c->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return c->last_error();
    if (!c->wait_once(deadline)) return AudioError{AudioErrorKind::HostNotAvailable, "no answer in time"};
  }
  return c;
}

Connection::~Connection() {
  if (!loop_) return;
  if (context_) {
    Lock lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // Called without the lock: stopping joins the loop thread, which needs the lock to finish.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

AudioError Connection::last_error() const { return error_from_code(pa_context_errno(context_)); }

bool Connection::usable() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

bool Connection::wait_once(Deadline deadline) const {
  if (!deadline) {
    pa_threaded_mainloop_wait(loop_);
    return true;
  }
  // The deadline is on the steady clock but the timer takes wall-clock time, so the remainder is
  // added to the current time: with 300 ms left, the timer is set 300000 microseconds from now.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(left.count()));
  pa_time_event* timer = api->time_new(api, &when, on_deadline, loop_);
  pa_threaded_mainloop_wait(loop_);
  // Freed after each wait, so that an old timer does not wake a later one.
  if (timer) api->time_free(timer);
  // Also true when the timer caused the wake-up; the caller checks its state once more, and the
  // next call returns false.
  return true;
}

bool Connection::wait(pa_operation* op, Deadline deadline) const {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && usable()) {
    if (!wait_once(deadline)) {
      // Cancelling keeps a late reply from writing into the caller's query, which may be gone by
      // then.
      pa_operation_cancel(op);
      break;
    }
  }
  // Done means that a reply was handled, not that the server agreed; callers check the result
  // themselves.
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

}  // namespace tessik::platform::pulse
