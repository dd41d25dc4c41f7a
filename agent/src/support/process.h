// Child processes for the tools: started by path with separate arguments
// (never through a shell), given optional bytes on standard input, their
// output collected up to a byte limit, bounded in time, and killed when the
// caller stops waiting.
//
// The whole run, input included, happens under one time limit: the input is
// written while both output pipes are drained, so a child that writes a lot
// before it reads cannot deadlock the run. Waiting blocks no thread: the
// child's exit is watched through a process file descriptor.
//
// The child runs in a process group of its own. When the time limit passes,
// or the awaiting coroutine is cancelled (it lost an `a || b` race) or
// destroyed, the whole group is killed with SIGKILL and the child reaped, so
// neither a process nor a zombie is left behind. A child that ends by itself
// is not followed further: what it started in the background keeps running,
// and output written to the pipes after its exit is not waited for.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/awaitable.h"

namespace tessik::support {

// How a child ended.
struct ExitStatus {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal number when signalled

  bool success() const { return !signalled && code == 0; }
  // "exit status: 1", or "signal: 9 (SIGKILL)" for a child ended by a signal.
  std::string describe() const;
};

struct ProcessSpec {
  // An absolute path; a name without "/" is looked up on the search path.
  std::string program;
  std::vector<std::string> arguments;
  // Variables set on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Written to standard input, which is then closed; none: the null device.
  std::optional<std::string> input;
  // Bytes of standard output / error kept; none: the null device. What comes
  // beyond the limit is read and dropped, so the child never stalls on it.
  std::optional<std::size_t> output_limit;
  std::optional<std::size_t> error_limit;
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
};

struct ProcessOutput {
  ExitStatus status;
  std::string output;            // standard output, at most output_limit bytes
  std::string error;             // standard error, at most error_limit bytes
  std::size_t output_total = 0;  // bytes the child wrote, kept or not
  std::size_t error_total = 0;
};

enum class ProcessFailure {
  Start,     // the program could not be started
  Input,     // standard input could not be written in full (the child is killed)
  Wait,      // the child could not be watched or reaped
  TimedOut,  // the time limit passed (the child is killed)
};

struct ProcessError {
  ProcessFailure failure;
  std::string detail;  // the system's description; empty for TimedOut
};

using ProcessResult = std::variant<ProcessOutput, ProcessError>;

// Runs one child to its end. Safe to call from any thread; every descriptor
// it creates is close-on-exec, and the child inherits only its three
// standard streams.
awaitable<ProcessResult> run_process(ProcessSpec spec);

}  // namespace tessik::support
