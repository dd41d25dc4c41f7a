// How long a dictation takes from the hotkey's release to its text in the
// application, and until the clipboard holds what it held before. A private
// X server with a window manager and a GTK text field to type into; the
// hotkey goes through the shell's key grabs and dictation's own flow, the
// paste through the focused application as the application builds it, with
// every wait of its own. Only the microphone (a steady tone) and the
// recognizer (an instant answer) are stand-ins, and the page's clean-up is
// skipped: the transcript goes straight back as the text to insert.
//
//   dictation_paste_bench [runs]        (default 30; not a test)
//
// Goals: text present within 300 ms of the release; the clipboard restored
// within 500 ms after that.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/dictation/dictation.h"
#include "desktop/shell/x11_shortcuts.h"
#include "support/async.h"
#include "test_support/desktop_session.h"
#include "test_support/temp_dir.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/keysym.h>

#include "platform/linux/x11_workspace.h"
#include "platform/linux/xlib.h"
#include "service/display_focused_app.h"

namespace tessik::desktop::dictation {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double kTextGoalMs = 300;
constexpr double kRestoreGoalMs = 500;
constexpr auto kHold = std::chrono::milliseconds(400);

// A microphone that hears a steady tone, 100 ms at a time, until shut down.
class ToneMicrophone final : public tessik::dictation::Microphone {
 public:
  support::Result<void, voice::MicError> ensure_access() override { return {}; }
  support::Result<std::unique_ptr<tessik::dictation::RunningCapture>, voice::MicError> start(
      voice::SamplesCallback on_samples, voice::MicErrorCallback) override {
    return std::unique_ptr<tessik::dictation::RunningCapture>(std::make_unique<Running>(std::move(on_samples)));
  }

 private:
  struct Running final : tessik::dictation::RunningCapture {
    explicit Running(voice::SamplesCallback on_samples) {
      feeder = std::thread([this, on_samples = std::move(on_samples)] {
        const std::vector<float> block(1600, 0.2f);
        std::unique_lock lock(mutex);
        while (!down) {
          on_samples(block);
          wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return down; });
        }
      });
    }
    ~Running() override { shutdown(); }
    void shutdown() override {
      {
        std::lock_guard lock(mutex);
        down = true;
      }
      wake.notify_all();
      if (feeder.joinable()) feeder.join();
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool down = false;
    std::thread feeder;
  };
};

// Lines of the text field's application, each with the time it was read.
class Lines {
 public:
  explicit Lines(tessik::test::Child& app)
      : reader_([this, &app] {
          for (;;) {
            std::string line = app.read_line();
            std::lock_guard lock(mutex_);
            if (line.empty()) {
              ended_ = true;
              changed_.notify_all();
              return;
            }
            lines_.emplace_back(Clock::now(), std::move(line));
            changed_.notify_all();
          }
        }) {}
  // Once the application has been asked to end, its output ends too.
  ~Lines() { reader_.join(); }

  // The first line from now on that starts with `prefix` and ends with
  // `suffix`, and when it came.
  std::optional<Clock::time_point> wait_for(const std::string& prefix, const std::string& suffix,
                                            std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    const auto until = Clock::now() + limit;
    for (;;) {
      while (!lines_.empty()) {
        auto [at, line] = std::move(lines_.front());
        lines_.pop_front();
        if (line.rfind(prefix, 0) == 0 && line.size() >= suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
          return at;
      }
      if (ended_ || changed_.wait_until(lock, until) == std::cv_status::timeout) return std::nullopt;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Clock::time_point, std::string>> lines_;
  bool ended_ = false;
  std::thread reader_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Runs the main loop until `done` holds, looking every millisecond, so the
// release is handled about as soon as a blocking main loop would.
void pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int run(int runs) {
  for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/python3", "/usr/bin/xclip"})
    if (::access(program, X_OK) != 0) {
      std::fprintf(stderr, "%s is not installed\n", program);
      return 2;
    }
  tessik::test::XServer server("1280x800x24");
  if (server.display().empty()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 2;
  }
  tessik::test::TempDir dir;
  const std::map<std::string, std::string> session{{"DISPLAY", server.display()}};
  tessik::test::Child manager({"/usr/bin/openbox", "--sm-disable"}, session, false, (dir.path() / "wm.log").string());
  // This process's GTK, key grabs and modifier checks use the private display.
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "GTK could not open %s\n", server.display().c_str());
    return 2;
  }
  auto workspace = std::make_shared<tessik::platform::X11Workspace>(
      tessik::platform::x11::Options{server.display(), 1.0}, std::vector<std::filesystem::path>{});

  tessik::test::Child app({"/usr/bin/python3", std::string(TESSIK_TEST_DATA_DIR) + "/text_target.py",
                           "org.tessik.Target", "Target", "entry", "", "0", "0"},
                          session, true);
  Lines lines(app);
  struct EndFirst {  // before the lines' reader is joined
    pid_t pid;
    ~EndFirst() { ::kill(pid, SIGTERM); }
  } end_app{app.pid()};
  if (!lines.wait_for("ready", "")) {
    std::fprintf(stderr, "the text field's window never showed\n");
    return 2;
  }
  (void)workspace->activate(app.pid());
  pump_until([&] { return workspace->frontmost_pid() == app.pid(); });
  if (workspace->frontmost_pid() != app.pid()) {
    std::fprintf(stderr, "the text field's window never came to the front\n");
    return 2;
  }

  // Declared before the threads that use it, so those end first.
  std::shared_ptr<Dictation> dictation;
  std::atomic<int> pasted{0};
  std::atomic<int> failed{0};
  std::atomic<Clock::time_point::rep> restored_at{0};
  std::mutex spoken_mutex;
  std::string spoken;  // what the recognizer answers next; set between runs
  support::BlockingPool blocking{2};
  support::BlockingPool page{1};

  shell::X11Shortcuts shortcuts([&](const platform::Shortcut& s, platform::KeyState state) {
    if (dictation) dictation->on_shortcut(s, state);
  });
  Services s;
  s.microphone = std::make_shared<ToneMicrophone>();
  s.monotonic = std::make_shared<support::MonotonicClock>();
  s.wall = std::make_shared<support::SystemClock>();
  s.own_pid = static_cast<std::int32_t>(::getpid());
  s.pause_listening = []() -> Result<bool> { return false; };
  s.resume_listening = [] { return Status{}; };
  s.transcribe = [&](std::vector<float>, bool) -> Result<std::string> {
    std::lock_guard lock(spoken_mutex);
    return spoken;
  };
  s.apps = test::focused_app_on(server.display(), workspace, nullptr);
  s.record_paste = [&](const std::string&, bool ok, const std::string&) { ++(ok ? pasted : failed); };
  s.emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
    // The page answers the transcript with the text to insert.
    if (event != kTranscriptEvent) return;
    support::asio::post(page.executor(),
                        [&, id = payload["id"].get<std::string>(), text = payload["text"].get<std::string>()] {
                          (void)dictation->insert(id, Mode::Dictate, text);
                          restored_at = Clock::now().time_since_epoch().count();
                        });
  };
  s.show_hud = [] {};
  s.hide_hud = [] {};
  s.after_hud_delay = [](std::function<void()>) {};
  s.shortcuts = &shortcuts;
  s.spawn_blocking = [&blocking](std::function<void()> work) {
    support::asio::post(blocking.executor(), std::move(work));
  };
  s.spawn_meter = [](std::function<bool()> pass) {
    return MeterThread::start(std::move(pass), std::chrono::milliseconds(80));
  };
  dictation =
      std::make_shared<Dictation>(std::move(s), dir.path() / "dictation.json", DictationSettings{}, std::nullopt);
  if (auto error = dictation->register_hotkeys(DictationSettings{})) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 2;
  }

  Display* keys = XOpenDisplay(server.display().c_str());
  auto key = [keys](KeySym sym, bool down) {
    XTestFakeKeyEvent(keys, XKeysymToKeycode(keys, sym), down ? True : False, 0);
  };
  auto clipboard = test::clipboard_on(server.display());
  std::vector<double> to_text, to_restore;
  const int warm_up = 2;
  for (int i = 0; i < warm_up + runs; ++i) {
    const std::string before = "clipboard before run " + std::to_string(i);
    if (!clipboard->write_text(before)) {
      std::fprintf(stderr, "cannot write the clipboard\n");
      return 2;
    }
    const std::string word = "w" + std::to_string(i) + ";";
    {
      std::lock_guard lock(spoken_mutex);
      spoken = word;
    }
    restored_at = 0;
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_space, true);
    XFlush(keys);
    pump_until([&] { return dictation->recording(); });
    const auto release_by = Clock::now() + kHold;
    pump_until([&] { return Clock::now() >= release_by; });
    const auto released = Clock::now();
    key(XK_space, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    XFlush(keys);
    pump_until([&] { return restored_at != 0; });
    const auto text_at = lines.wait_for("text ", word, std::chrono::seconds(1));
    if (!text_at || restored_at == 0) {
      std::fprintf(stderr, "run %d: the text never arrived (pasted %d, failed %d)\n", i, pasted.load(), failed.load());
      return 1;
    }
    const Clock::time_point restored{Clock::duration(restored_at.load())};
    auto now = test::clipboard_text(*clipboard);
    if (!now || now->value_or("") != before) {
      std::fprintf(stderr, "run %d: the clipboard was not restored\n", i);
      return 1;
    }
    if (i < warm_up) continue;
    to_text.push_back(Ms(*text_at - released).count());
    to_restore.push_back(Ms(restored - *text_at).count());
  }
  XCloseDisplay(keys);
  (void)dictation->register_hotkeys({.enabled = false});

  const double text50 = percentile(to_text, 0.5), text95 = percentile(to_text, 0.95);
  const double restore50 = percentile(to_restore, 0.5), restore95 = percentile(to_restore, 0.95);
  std::printf("dictation paste, %d runs (after %d warm-up runs)\n", runs, warm_up);
  std::printf("  release -> text in the field:      p50 %6.1f ms  p95 %6.1f ms  (goal <= %.0f ms: %s)\n", text50,
              text95, kTextGoalMs, text95 <= kTextGoalMs ? "met" : "missed");
  std::printf("  text -> clipboard restored:        p50 %6.1f ms  p95 %6.1f ms  (goal <= %.0f ms: %s)\n", restore50,
              restore95, kRestoreGoalMs, restore95 <= kRestoreGoalMs ? "met" : "missed");
  return 0;
}

}  // namespace
}  // namespace tessik::desktop::dictation

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  return tessik::desktop::dictation::run(runs);
}
