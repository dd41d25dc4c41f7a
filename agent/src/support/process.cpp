#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++ (mended in 2.37).
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async.h"
#include "support/files.h"

namespace tessik::support {

using namespace asio::experimental::awaitable_operators;
using asio::use_awaitable;
using Descriptor = asio::posix::stream_descriptor;

std::string ExitStatus::describe() const {
  if (!signalled) return fmt::format("exit status: {}", code);
  if (const char* name = ::sigabbrev_np(code)) return fmt::format("signal: {} (SIG{})", code, name);
  return fmt::format("signal: {}", code);
}

namespace {

// A descriptor closed on every path out of a scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

struct Pipe {
  Fd read, write;
};

// A pipe whose parent end is non-blocking; the child's end stays blocking,
// as programs expect of their standard streams.
bool open_pipe(Pipe& pipe, bool parent_reads, int& error_number) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_number = errno;
    return false;
  }
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  const int parent = parent_reads ? fds[0] : fds[1];
  ::fcntl(parent, F_SETFL, ::fcntl(parent, F_GETFL) | O_NONBLOCK);
  return true;
}

// Starts the program with the given standard streams (-1: the null device).
// Returns 0 or the error number of the failure.
int spawn(const ProcessSpec& spec, int stdin_fd, int stdout_fd, int stderr_fd, pid_t& pid) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> owned_env;
  std::vector<char*> envp;
  char** env = environ;
  if (!spec.environment.empty()) {
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      const bool replaced =
          std::any_of(spec.environment.begin(), spec.environment.end(), [&](const auto& v) { return v.first == name; });
      if (!replaced) envp.push_back(*e);
    }
    for (const auto& [name, value] : spec.environment) owned_env.push_back(name + "=" + value);
    for (auto& e : owned_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  const std::array<int, 3> fds{stdin_fd, stdout_fd, stderr_fd};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0)
      ::posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    else
      ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Whatever another thread opened without close-on-exec stays with us.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A group of its own, so a kill reaches what the child started; default
  // signal handling and an empty mask, whatever this process set up.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);

  const int result = ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), env);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  return result;
}

ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

// Reaps a killed child that had not yet ended, without holding the caller.
void reap_in_background(pid_t pid) {
  const auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (...) {
    reap();  // no thread to spare: the child was sent SIGKILL and ends soon
  }
}

// The running child: its pid, and its process descriptor, which becomes
// readable when the child ends. Killed and reaped when dropped unfinished.
class Child {
 public:
  Child(pid_t pid, Descriptor watch) : pid_(pid), watch_(std::move(watch)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (reaped_) return;
    kill();
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) reap_in_background(pid_);
  }

  Descriptor& watch() { return watch_; }

  // SIGKILL to the child's group and to the child itself (in case it left
  // the group). Only while it is unreaped, so its pid cannot have been reused.
  void kill() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }

  // Collects the child's status once it has ended: true when done, with
  // either the status or the system's error text set.
  bool try_reap(ExitStatus& status, std::optional<std::string>& error) {
    int raw = 0;
    pid_t got;
    do got = ::waitpid(pid_, &raw, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    reaped_ = true;  // also when waitpid failed: the pid is no longer ours to signal
    if (got < 0)
      error = system_error_text(errno);
    else
      status = decode_status(raw);
    return true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  Descriptor watch_;
};

// Output kept up to a limit; the rest is counted and dropped.
struct Capture {
  std::size_t limit = 0;
  std::string bytes;
  std::size_t total = 0;
  void add(const char* data, std::size_t n) {
    total += n;
    const std::size_t room = limit - std::min(limit, bytes.size());
    bytes.append(data, std::min(room, n));
  }
};

// Writes without letting a closed pipe raise SIGPIPE against the whole
// process: the signal is blocked in this thread for the call, and one that
// the write itself raised is taken back.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const int error_number = errno;
  if (n < 0 && error_number == EPIPE && !already_pending) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error_number;
  return n;
}

// What one run holds. Every coroutine below runs on the run's strand.
struct Run {
  explicit Run(Child& c) : child(c) {}
  Child& child;
  std::optional<Descriptor> input_pipe, output_pipe, error_pipe;
  std::string_view input;
  Capture output, error;
  bool exited = false;  // the child has ended (or was killed and reaped)
  ExitStatus status;
  std::optional<std::string> input_error, wait_error;
};

// Reads what is already in the pipe and no more: data the child wrote
// before it ended is there in full; anything later comes from processes it
// left behind and is not waited for.
void take_remaining(Descriptor& pipe, Capture& capture) {
  const int fd = pipe.native_handle();
  long budget = ::fcntl(fd, F_GETPIPE_SZ);
  if (budget <= 0) budget = 1 << 20;
  std::array<char, 16384> buffer;
  while (budget > 0) {
    const ssize_t n = ::read(fd, buffer.data(), std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(budget)));
    if (n > 0) {
      capture.add(buffer.data(), static_cast<std::size_t>(n));
      budget -= n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

awaitable<void> drain(Run& run, Descriptor& pipe, Capture& capture) {
  std::array<char, 16384> buffer;
  for (;;) {
    if (run.exited) {
      take_remaining(pipe, capture);
      co_return;
    }
    boost::system::error_code ec;
    const std::size_t n = co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
    capture.add(buffer.data(), n);
    if (ec == asio::error::eof) co_return;
    if (ec == asio::error::operation_aborted) {
      take_remaining(pipe, capture);
      co_return;
    }
    if (ec) {
      if (!run.wait_error) run.wait_error = ec.message();
      co_return;
    }
  }
}

awaitable<void> drain_outputs(Run& run) {
  if (run.output_pipe && run.error_pipe)
    co_await (drain(run, *run.output_pipe, run.output) && drain(run, *run.error_pipe, run.error));
  else if (run.output_pipe)
    co_await drain(run, *run.output_pipe, run.output);
  else if (run.error_pipe)
    co_await drain(run, *run.error_pipe, run.error);
}

awaitable<void> feed_input(Run& run) {
  if (!run.input_pipe) co_return;
  std::string_view rest = run.input;
  while (!rest.empty()) {
    if (run.exited) {
      // It ended without reading everything, and something it left behind
      // still holds the pipe open: as good as a closed pipe.
      run.input_error = system_error_text(EPIPE);
      break;
    }
    const ssize_t n = write_without_sigpipe(run.input_pipe->native_handle(), rest);
    if (n >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      run.input_error = system_error_text(errno);
      run.child.kill();  // it would wait for input that never comes
      break;
    }
    boost::system::error_code ec;
    co_await run.input_pipe->async_wait(Descriptor::wait_write, asio::redirect_error(use_awaitable, ec));
    if (ec && !run.exited) throw boost::system::system_error(ec);
  }
  run.input_pipe->close();
}

// Waits for the child to end and reaps it.
awaitable<void> watch_exit(Run& run) {
  while (!run.exited) {
    co_await run.child.watch().async_wait(Descriptor::wait_read, use_awaitable);
    run.exited = run.child.try_reap(run.status, run.wait_error);
  }
  // Stop a writer stuck on a pipe that something else still holds open.
  if (run.input_pipe && run.input_pipe->is_open()) run.input_pipe->cancel();
}

// Ends the readers once the child is gone.
void stop_reading(Run& run) {
  run.exited = true;
  if (run.output_pipe) run.output_pipe->cancel();
  if (run.error_pipe) run.error_pipe->cancel();
}

// Runs input and exit watch against the time limit. True when time ran out.
awaitable<bool> supervise(Run& run, std::chrono::milliseconds limit) {
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  std::exception_ptr abandoned;
  bool timed_out = false;
  try {
    auto first = co_await ((feed_input(run) && watch_exit(run)) || deadline.async_wait(use_awaitable));
    timed_out = first.index() == 1;
  } catch (...) {
    abandoned = std::current_exception();  // the caller stopped waiting
  }
  if (timed_out || abandoned) {
    run.child.kill();
    if (abandoned) co_await asio::this_coro::reset_cancellation_state();
    co_await watch_exit(run);
  }
  stop_reading(run);
  if (abandoned) std::rethrow_exception(abandoned);
  co_return timed_out;
}

awaitable<ProcessResult> run_on_strand(ProcessSpec spec) {
  const auto executor = co_await asio::this_coro::executor;
  // The system calls take C strings: a NUL would silently cut the text.
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  bool nul = has_nul(spec.program) || std::any_of(spec.arguments.begin(), spec.arguments.end(), has_nul);
  for (const auto& [name, value] : spec.environment) nul = nul || has_nul(name) || has_nul(value);
  if (nul) co_return ProcessError{ProcessFailure::Start, "nul byte found in provided data"};

  Pipe in, out, err;
  int error_number = 0;
  if ((spec.input && !open_pipe(in, false, error_number)) ||
      (spec.output_limit && !open_pipe(out, true, error_number)) ||
      (spec.error_limit && !open_pipe(err, true, error_number)))
    co_return ProcessError{ProcessFailure::Start, system_error_text(error_number)};

  pid_t pid = 0;
  if (const int failed = spawn(spec, in.read.fd, out.write.fd, err.write.fd, pid))
    co_return ProcessError{ProcessFailure::Start, system_error_text(failed)};
  in.read.reset();
  out.write.reset();
  err.write.reset();

  // Nothing else waits for our children, so the pid stays ours until reaped.
  Fd pidfd(::pidfd_open(pid, 0));
  Descriptor watch(executor);
  boost::system::error_code ec;
  if (pidfd.fd >= 0) watch.assign(pidfd.fd, ec);
  if (pidfd.fd < 0 || ec) {
    const std::string why = pidfd.fd < 0 ? system_error_text(errno) : ec.message();
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    co_return ProcessError{ProcessFailure::Wait, why};
  }
  pidfd.release();  // now owned by `watch`
  Child child(pid, std::move(watch));

  Run run(child);
  run.input = spec.input ? std::string_view(*spec.input) : std::string_view();
  run.output.limit = spec.output_limit.value_or(0);
  run.error.limit = spec.error_limit.value_or(0);
  const auto adopt = [&](std::optional<Descriptor>& slot, Fd& fd) {
    if (fd.fd < 0) return true;
    slot.emplace(executor);
    slot->assign(fd.fd, ec);
    if (!ec) fd.release();
    return !ec;
  };
  if (!adopt(run.input_pipe, in.write) || !adopt(run.output_pipe, out.read) || !adopt(run.error_pipe, err.read))
    co_return ProcessError{ProcessFailure::Wait, ec.message()};  // the child is killed on the way out

  const bool timed_out = co_await (supervise(run, spec.time_limit) && drain_outputs(run));
  if (timed_out) co_return ProcessError{ProcessFailure::TimedOut, {}};
  if (run.input_error) co_return ProcessError{ProcessFailure::Input, *run.input_error};
  if (run.wait_error) co_return ProcessError{ProcessFailure::Wait, *run.wait_error};
  co_return ProcessOutput{run.status, std::move(run.output.bytes), std::move(run.error.bytes), run.output.total,
                          run.error.total};
}

}  // namespace

awaitable<ProcessResult> run_process(ProcessSpec spec) {
  // On a strand: the run's coroutines share its state and its pipes.
  co_return co_await on_strand(run_on_strand(std::move(spec)));
}

}  // namespace tessik::support
