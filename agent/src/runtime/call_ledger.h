// Every call the gate has been asked about, and what became of it: the one
// place that answers whether a call may still be denied or run.
//
// A call is its caller ("cloud" or "ui"), its id and its call hash. An id
// that comes back with other arguments once its call has finished names a
// new call: a model numbers its calls afresh in every conversation. What must
// never happen is one call that began to change something running twice, so
// the calls that started are kept in a small file beside the audit log
// before they start, and known across a restart, whole ids compared. A call
// that never started, or that only reads, is decided afresh when it comes
// again. Everything else lives in memory, the newest calls kept.
//
// Approvals are not kept here: the approval ledger is the one record of an
// approved call that has not run yet.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/files.h"
#include "support/result.h"
#include "tools/approved_window.h"

namespace tessik::runtime {

// The gate's refusal of a call that started here before, or runs now.
inline constexpr std::string_view kAlreadyHandled =
    "this call was already handled on this computer and does not run twice";

enum class CallState {
  Seen,     // taken in by the gate, which is checking it
  Running,  // admitted and working, with nothing to keep from running twice (a read call)
  Started,  // kept in the file: it changes something
  Ended,    // its done line is written, or its caller let go of it after it started
  Refused,  // refused by the gate, or denied or stopped on its approval card
};

// Whether the call is taken in and not yet finished.
bool at_work(CallState state);

struct CallKey {
  std::string source;  // "cloud" or "ui"
  std::string id;
  auto operator<=>(const CallKey&) const = default;
};

// Thread-safe; its lock is held only inside its own calls, and never while
// anything else is called but its file.
class CallLedger {
 public:
  // How many finished calls are remembered, and how many started ones the
  // file keeps: far more than the cloud hands out again or a page waits on.
  static constexpr std::size_t kKeptCalls = 1024;
  // The longest id taken in: the file stays small whatever the cloud sends.
  static constexpr std::size_t kMaxIdBytes = 1024;

  // A file larger than this is read from its end: the newest `kKeptCalls`
  // lines fit in it many times over, whatever their ids hold.
  static constexpr std::size_t kReadWindow = 16 * 1024 * 1024;

  // How a line reaches the file: the system's write, or a test's.
  using Write = std::function<Status(int fd, std::string_view bytes)>;

  // The started calls the file at `path` holds; a missing file holds none,
  // lines that do not read are passed over. A file that cannot be read is
  // the error, never taken as empty: "call ledger unavailable ({path}): {}".
  // A file grown past twice `capacity` lines, or whose last line was cut
  // short, is written anew with the newest.
  static Result<std::unique_ptr<CallLedger>> open(std::filesystem::path path, std::size_t capacity = kKeptCalls,
                                                  Write write = support::write_all);

  // The gate takes a call in before it checks it: refused (kAlreadyHandled)
  // while the same call runs, or when it started before; an id too long to
  // keep is refused too. The call is then Seen.
  Status take_in(const CallKey& key, std::string_view hash);
  // A call about to change something is kept in the file first; the error
  // names the file, and the call must not run. A write that fails leaves
  // the file as it was, or (when it cannot be cut back) the next line
  // begins on a line of its own.
  Status start(const CallKey& key, std::string_view hash);
  // What became of the call from now on.
  void set(const CallKey& key, std::string_view hash, CallState state);
  // Its caller dropped the call where it stood: one that had not started is
  // forgotten, so it is decided afresh if it comes again; one that had is
  // ended.
  void let_go(const CallKey& key);

  // The person approved the call on a card that named the application
  // window its keys or click go into (the cloud's calls are approved in the
  // cloud, so the gate learns the window apart). The newest few are kept.
  void name_input_window(const CallKey& key, tools::ApprovedWindow window);
  std::optional<tools::ApprovedWindow> input_window(const CallKey& key) const;

  // What became of this call: none when the ledger does not know it (never
  // seen, forgotten as the oldest, or its id now names another call).
  std::optional<CallState> state(const CallKey& key, std::string_view hash) const;
  // What became of the call the id named last, whatever its arguments.
  std::optional<CallState> state(const CallKey& key) const;

  // Why a known call takes no new decision: "call \"{}\" is running" for one
  // at work, "call \"{}\" was already decided or run" otherwise.
  static Error known(std::string_view id, CallState state);

 private:
  struct Entry {
    std::string hash;
    CallState state;
    std::uint64_t finished = 0;  // its place in `finished_`, once it is not at work
  };
  struct Started {
    CallKey key;
    std::string hash;
  };

  CallLedger(std::filesystem::path path, std::size_t capacity, Write write);
  // Takes in the lines of the file's text; `from_a_line_start` false when
  // the text begins inside a line (a large file read from its end).
  void take_in_lines(std::string_view text, bool from_a_line_start);
  Error unavailable(std::string_view why) const;
  void set_locked(const CallKey& key, std::string_view hash, CallState state);
  std::optional<CallState> state_locked(const CallKey& key, std::string_view hash) const;
  bool started_locked(const CallKey& key, std::string_view hash) const;
  void keep_started(Started call);
  void write_anew();

  const std::filesystem::path path_;
  const std::size_t capacity_;
  const Write write_;
  mutable std::mutex mutex_;
  std::map<CallKey, Entry> entries_;
  // The calls not at work, oldest first, with the place each took then: the
  // oldest are forgotten beyond the capacity.
  std::deque<std::pair<CallKey, std::uint64_t>> finished_;
  std::uint64_t next_finished_ = 1;
  // The started calls, oldest first, as the file holds them.
  std::deque<Started> started_;
  std::set<std::pair<CallKey, std::string>> started_set_;
  std::size_t file_lines_ = 0;
  // The file may end in a piece of a line: the next line starts afresh.
  bool torn_ = false;
  // The windows named on cards, oldest first.
  std::deque<std::pair<CallKey, tools::ApprovedWindow>> input_windows_;
};

}  // namespace tessik::runtime
