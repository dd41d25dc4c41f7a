/*
 * Plays replies and records the microphone through one audio graph, owned by a worker and driven
 * by a command queue. The public methods post commands; prepare() and open_microphone() then wait
 * for an answer on a channel of their own, while schedule() and flush() return at once. The worker
 * builds the graph when a command first needs it and tracks scheduled audio in a ledger. Between
 * commands it tears down an idle graph or replaces one that stopped by itself. Playback results go
 * back as EngineReports, and the running flag is shared by both sides.
 */
#include "voice/echo_canceller/echo_cancelling_engine.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "voice/microphone/mic_permission.h"
#include "voice/threads/named_thread.h"

namespace tessik::voice::echo_canceller {

const char* const kPermissionText =
    "Echo cancellation uses the microphone, also to speak replies. Allow Tessik in System Settings > Privacy & "
    "Security > Microphone, or turn echo cancellation off in Settings > Voice.";

namespace {

constexpr const char* kStopped = "the echo-cancelling audio engine has stopped";
constexpr const char* kDeviceChanged = "The audio device changed, so the reply was cut off.";

struct Entry {
  std::uint64_t id = 0;
  bool done = false;  // failed; only waits to be reported
};

struct Mic {
  std::shared_ptr<MicrophoneTap> tap;
  std::function<void(std::string)> on_error;
};

class Worker {
 public:
  Worker(Sender<EngineReport> reports, Sender<Command> commands, HardwareFactory factory,
         std::function<bool()> mic_granted, std::shared_ptr<std::atomic<bool>> running,
         std::shared_ptr<const support::Clock> clock, std::chrono::milliseconds poll)
      : reports_(std::move(reports)),
        commands_(std::move(commands)),
        factory_(std::move(factory)),
        mic_granted_(std::move(mic_granted)),
        running_(std::move(running)),
        clock_(std::move(clock)),
        poll_(poll) {}

  // A poll timeout yields no command but still runs check(), so idleness and a stopped graph are
  // noticed without any traffic. Shutdown leaves the loop before the visit.
  void run(Receiver<Command>& commands) {
    last_activity_ = clock_->now_ms();
    for (;;) {
      bool ended = false;
      auto command = commands.recv_for(poll_, &ended);
      if (ended || (command && std::holds_alternative<command::Shutdown>(*command))) break;
      const std::uint64_t now = clock_->now_ms();
      if (command) std::visit([&](auto& c) { on(c, now); }, *command);
      check(now);
      running_->store(graph_ && graph_->is_running());
    }
    shut_down();
  }

 private:
  void on(command::Start& c, std::uint64_t now) { c.reply.send(ensure_running(now)); }

  // A failure is reported at once, but the id also enters the ledger as done, so that it is
  // reported played in its turn. With 1 still playing and 2 failed, 2 waits for 1; with nothing
  // ahead of it, it goes out right here.
  void on(command::Schedule& c, std::uint64_t now) {
    Status scheduled = ensure_running(now);
    if (scheduled) scheduled = graph_->schedule(c.id, std::move(c.samples), commands_);
    if (scheduled) {
      ledger_.push_back({c.id, false});
      return;
    }
    reports_.send(EngineReport::failed(scheduled.error()));
    ledger_.push_back({c.id, true});
    std::vector<std::uint64_t> ids;
    while (!ledger_.empty() && ledger_.front().done) {
      ids.push_back(ledger_.front().id);
      ledger_.pop_front();
    }
    report_played(ids);
    if (ledger_.empty()) last_activity_ = now;
  }

  // The dropped ids get no report, and a Played that arrives for one of them later finds no entry.
  void on(command::Flush&, std::uint64_t now) {
    ledger_.clear();
    last_activity_ = now;
    if (graph_) graph_->stop_player();
  }

  void on(command::Played& c, std::uint64_t now) {
    auto it = std::find_if(ledger_.begin(), ledger_.end(), [&](const Entry& e) { return e.id == c.id && !e.done; });
    if (it == ledger_.end()) return;
    std::vector<std::uint64_t> ids;
    // Entries ahead of the finished one count as played too, and failed ones right behind it
    // follow. With 1, 2, 3 and a failed 4 in the ledger, Played for 3 reports 1, 2, 3, 4.
    for (auto e = ledger_.begin(); e != std::next(it); ++e) ids.push_back(e->id);
    ledger_.erase(ledger_.begin(), std::next(it));
    while (!ledger_.empty() && ledger_.front().done) {
      ids.push_back(ledger_.front().id);
      ledger_.pop_front();
    }
    report_played(ids);
    if (ledger_.empty()) last_activity_ = now;
  }

  void on(command::OpenMic& c, std::uint64_t now) {
    if (mic_) {
      c.reply.send(Error{"the microphone is already open"});
      return;
    }
    auto tap = std::make_shared<MicrophoneTap>(std::move(c.producer));
    // The tap goes in before the graph is started, and mic_ is set only after both steps succeed,
    // so check() never tries to recover a microphone whose opening failed.
    if (Status attached = attach_tap(tap); !attached) {
      c.reply.send(std::move(attached));
      return;
    }
    if (Status started = ensure_running(now); !started) {
      if (graph_) graph_->remove_tap();
      c.reply.send(std::move(started));
      return;
    }
    mic_ = Mic{std::move(tap), std::move(c.on_error)};
    c.reply.send(Status{});
  }

  void on(command::CloseMic&, std::uint64_t now) {
    if (mic_) {
      mic_.reset();
      if (graph_) graph_->remove_tap();
    }
    last_activity_ = now;
  }

  // Needs no work of its own: its arrival wakes the loop, and the check() that follows finds out
  // whether the graph has stopped.
  void on(command::ConfigurationChanged&, std::uint64_t) {}
  void on(command::Shutdown&, std::uint64_t) {}

  // The idle teardown and the recovery after the graph stopped by itself.
  void check(std::uint64_t now) {
    if (!graph_) return;
    if (!mic_ && ledger_.empty()) {
      // Whole seconds are compared, so teardown comes from 5000 ms on: 4999 / 1000 is 4, which is
      // not enough. The min keeps the unsigned difference from wrapping if last_activity_ is ahead
      // of now.
      if (graph_->is_running() && (now - std::min(now, last_activity_)) / 1000 > 4) tear_down();
      return;
    }
    if (!graph_->is_running()) recover(now);
  }

  // The old graph goes first, then the cut-off audio is reported as one failure followed by a
  // played report for each id, so none stays outstanding. A new graph is built here only for an
  // open microphone, whose tap is configured again because the input rate may differ.
  void recover(std::uint64_t now) {
    if (mic_) graph_->remove_tap();
    tear_down();
    last_activity_ = now;
    std::vector<std::uint64_t> ids;
    for (const auto& e : ledger_) ids.push_back(e.id);
    ledger_.clear();
    if (!ids.empty()) {
      reports_.send(EngineReport::failed(kDeviceChanged));
      report_played(ids);
    }
    if (!mic_) return;
    Status reopened = attach_tap(mic_->tap);
    if (reopened) reopened = ensure_running(now);
    if (!reopened) {
      last_activity_ = now;
      // Moved out first, so that the worker no longer counts the microphone as open when the
      // callback runs.
      Mic lost = std::move(*mic_);
      mic_.reset();
      if (graph_) graph_->remove_tap();
      lost.on_error(reopened.error());
    }
  }

  // Needs a graph; callers check for one. The player stops before the engine under it.
  void tear_down() {
    graph_->stop_player();
    graph_->stop_engine();
    graph_.reset();
  }

  Status build_graph() {
    if (graph_) return {};
    graph_ = TESSIK_TRY(factory_(commands_));
    return {};
  }

  Status ensure_running(std::uint64_t now) {
    last_activity_ = now;
    TESSIK_TRY(build_graph());
    // Permission is looked at only when the graph would have to be started, not on each command to
    // a running one.
    if (!graph_->is_running() && !mic_granted_()) return Error{kPermissionText};
    Status started = graph_->start();
    // Stored here as well as in run(), because the answer to Start is sent before the loop gets
    // there: a caller back from a successful prepare() should find running() up to date.
    running_->store(graph_->is_running());
    return started;
  }

  Status attach_tap(const std::shared_ptr<MicrophoneTap>& tap) {
    TESSIK_TRY(build_graph());
    const std::uint32_t rate = TESSIK_TRY(graph_->input_rate());
    TESSIK_TRY(tap->configure(rate));
    return graph_->install_tap(tap);
  }

  void report_played(const std::vector<std::uint64_t>& ids) {
    for (const auto id : ids) reports_.send(EngineReport::played(id));
  }

  // Audio still in the ledger is not reported, and the microphone's on_error is not called.
  void shut_down() {
    if (mic_) {
      mic_.reset();
      if (graph_) graph_->remove_tap();
    }
    last_activity_ = clock_->now_ms();
    if (graph_) tear_down();
    running_->store(false);
  }

  Sender<EngineReport> reports_;
  Sender<Command> commands_;
  HardwareFactory factory_;
  std::function<bool()> mic_granted_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<const support::Clock> clock_;
  std::chrono::milliseconds poll_;
  std::unique_ptr<Hardware> graph_;
  // In scheduling order, oldest first; ids leave it from the front, or all together on a flush or
  // recovery.
  std::deque<Entry> ledger_;
  std::optional<Mic> mic_;
  std::uint64_t last_activity_ = 0;
};

}  // namespace

Result<std::shared_ptr<EchoCancellingEngine>> EchoCancellingEngine::start(Sender<EngineReport> reports,
                                                                          HardwareFactory factory,
                                                                          std::shared_ptr<platform::MicAccess> access,
                                                                          EchoCancellingOptions options) {
  auto [commands, receiver] = channel<Command>();
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto mic_granted = [access] { return access->authorization() == platform::MicAuthorization::Authorized; };
  auto worker = std::make_shared<Worker>(std::move(reports), commands, std::move(factory), std::move(mic_granted),
                                         running, options.clock, options.poll);
  auto inbox = std::make_shared<Receiver<Command>>(std::move(receiver));
  auto thread = start_named_thread("voice-vpio", [worker, inbox]() mutable {
    worker->run(*inbox);
    // The worker (and with it the report channel) goes before the thread ends.
    worker.reset();
    inbox.reset();
  });
  if (!thread) return fail("cannot start the echo-cancelling audio thread: {}", thread.error());
  std::shared_ptr<EchoCancellingEngine> engine(
      new EchoCancellingEngine(std::move(commands), std::move(access), std::move(running), options.reply_timeout));
  engine->worker_ = std::move(*thread);
  return engine;
}

EchoCancellingEngine::~EchoCancellingEngine() {
  (void)commands_.send(command::Shutdown{});
  // The worker holds no pointer to this object, only its own or shared state.
  join_or_detach(worker_);
}

Status EchoCancellingEngine::send(Command command) const {
  if (!commands_.send(std::move(command))) return Error{kStopped};
  return {};
}

// Microphone access is settled on the calling thread, before the worker is involved. If the wait
// times out, the graph may still start later; left unused, it is taken down by the idle check.
Status EchoCancellingEngine::prepare() {
  if (running()) return {};
  if (auto granted = ensure_mic_access(*access_); !granted) {
    const auto& error = granted.failure();
    if (error.kind() == MicError::Kind::PermissionDenied) return Error{kPermissionText};
    return Error{error.text()};
  }
  auto [reply, answer] = channel<Status>();
  TESSIK_TRY(send(command::Start{std::move(reply)}));
  auto result = answer.recv_for(reply_timeout_);
  if (!result) return Error{"the echo-cancelling audio engine did not start in time"};
  return std::move(*result);
}

Result<std::unique_ptr<EchoCancellingMicrophone>> EchoCancellingEngine::open_microphone(
    SampleProducer producer, std::function<void(std::string)> on_error) {
  auto [reply, answer] = channel<Status>();
  TESSIK_TRY(send(command::OpenMic{std::move(reply), std::move(producer), std::move(on_error)}));
  auto result = answer.recv_for(reply_timeout_);
  if (!result) {
    (void)send(command::CloseMic{});  // undoes an opening that comes late
    return Error{"the echo-cancelling audio engine did not open the microphone in time"};
  }
  if (!*result) return std::move(*result).take_error();
  // Made only after the worker confirmed the opening, so a refused request leaves no handle whose
  // destructor would close a microphone opened by someone else.
  return std::make_unique<EchoCancellingMicrophone>(commands_);
}

// Errors in scheduling come back as EngineReports, since nothing is returned here.
void EchoCancellingEngine::schedule(std::uint64_t id, std::vector<float> samples) {
  (void)commands_.send(command::Schedule{std::move(samples), id});
}

void EchoCancellingEngine::flush() { (void)commands_.send(command::Flush{}); }

}  // namespace tessik::voice::echo_canceller
