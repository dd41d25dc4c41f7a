// An application handle made of test doubles: windows that remember what
// was done to them, pages that collect delivered events, a main thread that
// runs queued tasks when the test says so, and an in-memory keychain.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/app/app.h"
#include "desktop/composition/hooks.h"
#include "desktop/composition/router.h"
#include "desktop/events/event_hub.h"
#include "desktop/state/app_state.h"
#include "desktop/voice/runtime.h"
#include "manual_sleeper.h"
#include "platform/keychain.h"
#include "support/async.h"
#include "support/time.h"
#include "test_support/fake_audio_host.h"
#include "test_support/fake_clipboard.h"
#include "test_support/fake_launcher.h"
#include "test_support/temp_dir.h"

namespace tessik::desktop::test {

class FakeWindows final : public platform::Windows {
 public:
  std::vector<std::string> log;  // "show main", "focus main", "move assistant 1048,44", ...
  std::set<std::string> visible{"main"};
  std::set<std::string> labels{"main", "hud", "assistant", "pointer", "walkthrough"};
  // One 1920 x 1080 monitor at scale 1 unless a test says otherwise.
  std::vector<platform::Monitor> screens{{0, 0, 1920, 1080, 1}};
  std::optional<platform::Monitor> primary = platform::Monitor{0, 0, 1920, 1080, 1};
  bool monitors_fail = false;
  std::map<std::string, platform::Point> positions;
  std::map<std::string, platform::Size> sizes;
  std::set<std::string> click_through;

  Status show(std::string_view label) override {
    return act("show", label, [&] { visible.emplace(label); });
  }
  Status hide(std::string_view label) override {
    return act("hide", label, [&] { visible.erase(std::string(label)); });
  }
  Status focus(std::string_view label) override {
    return act("focus", label, [] {});
  }
  Result<bool> is_visible(std::string_view label) override {
    if (!labels.contains(std::string(label))) return fail("no window is labelled {}", label);
    return visible.contains(std::string(label));
  }
  Result<std::vector<platform::Monitor>> monitors() override {
    if (monitors_fail) return fail("the display went away");
    return screens;
  }
  Result<std::optional<platform::Monitor>> primary_monitor() override {
    if (monitors_fail) return fail("the display went away");
    return primary;
  }
  Status move(std::string_view label, platform::Point p) override {
    return act(fmt::format("move {} {},{}", label, p.x, p.y), label, [&] { positions[std::string(label)] = p; });
  }
  Status resize(std::string_view label, platform::Size size) override {
    return act(fmt::format("resize {} {}x{}", label, size.width, size.height), label,
               [&] { sizes[std::string(label)] = size; });
  }
  Status set_click_through(std::string_view label, bool through) override {
    return act(fmt::format("click-through {} {}", label, through), label, [&] {
      if (through)
        click_through.emplace(label);
      else
        click_through.erase(std::string(label));
    });
  }
  // Scale 1: physical and logical agree.
  Result<platform::Point> outer_position(std::string_view label) override {
    if (!labels.contains(std::string(label))) return fail("no window is labelled {}", label);
    return positions[std::string(label)];
  }
  Result<double> scale_factor(std::string_view label) override {
    if (!labels.contains(std::string(label))) return fail("no window is labelled {}", label);
    return 1.0;
  }

 private:
  template <class F>
  Status act(const char* what, std::string_view label, F change) {
    return act(std::string(what) + " " + std::string(label), label, std::move(change));
  }
  template <class F>
  Status act(std::string entry, std::string_view label, F change) {
    if (!labels.contains(std::string(label))) return fail("no window is labelled {}", label);
    log.push_back(std::move(entry));
    change();
    return {};
  }
};

// The main thread of a test: tasks wait in a queue until the test runs them.
class QueueMainThread final : public platform::MainThread {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    changed_.notify_all();
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }

  // Runs what is queued, including what those tasks queue.
  void run_pending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  // Waits (at most `limit`) until a task is queued from another thread, then
  // runs everything queued.
  bool run_when_posted(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, limit, [&] { return !queue_.empty(); })) return false;
    }
    run_pending();
    return true;
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

struct Delivered {
  std::string window;
  std::string event;
  nlohmann::json payload;
};

// Collects what the event hub hands to pages.
class RecordingPages final : public events::PageSink {
 public:
  std::vector<std::pair<std::string, std::string>> scripts;
  void run_script(std::string_view window, std::string script) override {
    scripts.emplace_back(std::string(window), std::move(script));
  }

  // The events in the delivered scripts, in delivery order.
  std::vector<Delivered> delivered() const {
    std::vector<Delivered> out;
    for (const auto& [window, script] : scripts) {
      const auto open = script.find(',');
      const auto close = script.rfind(");");
      auto record = nlohmann::json::parse(script.substr(open + 1, close - open - 1));
      out.push_back({window, record["event"], record["payload"]});
    }
    return out;
  }
};

class FakeTrayIcon final : public platform::TrayIcon {
 public:
  std::map<std::string, bool> enabled;
  std::map<std::string, std::string> labels;
  std::string title;
  std::string tooltip;
  bool host = true;
  void set_item_enabled(std::string_view id, bool on) override { enabled[std::string(id)] = on; }
  void set_item_label(std::string_view id, std::string_view label) override { labels[std::string(id)] = label; }
  bool hosted() const override { return host; }
  void set_title(std::string_view t) override { title = t; }
  void set_tooltip(std::string_view t) override { tooltip = t; }
};

class FakeTray final : public platform::Tray {
 public:
  std::optional<platform::TraySpec> spec;
  std::function<void(std::string_view)> on_item;
  FakeTrayIcon* icon = nullptr;
  bool refuse = false;
  std::vector<std::string>* order = nullptr;  // where "tray" is noted when the icon is made

  Result<std::unique_ptr<platform::TrayIcon>> create(const platform::TraySpec& s,
                                                     std::function<void(std::string_view)> handler) override {
    if (order) order->push_back("tray");
    if (refuse) return fail("no menu today");
    spec = s;
    on_item = std::move(handler);
    auto made = std::make_unique<FakeTrayIcon>();
    icon = made.get();
    return std::unique_ptr<platform::TrayIcon>(std::move(made));
  }
};

class FakeShortcuts final : public platform::GlobalShortcuts {
 public:
  std::vector<platform::Shortcut> registered;
  std::set<platform::Shortcut> taken;  // refused, as if another program held them
  std::vector<std::string>* order = nullptr;

  Status register_shortcut(const platform::Shortcut& s) override {
    if (order) order->push_back("shortcut " + platform::text(s));
    if (taken.contains(s)) return fail("another program already uses this key combination");
    registered.push_back(s);
    return {};
  }
  void unregister_shortcut(const platform::Shortcut& s) override { std::erase(registered, s); }
  bool is_registered(const platform::Shortcut& s) const override {
    return std::find(registered.begin(), registered.end(), s) != registered.end();
  }
};

class FakeDialogs final : public platform::Dialogs {
 public:
  std::optional<platform::FolderPick> asked;
  std::function<void(std::vector<std::string>)> answer;
  void pick_folders(const platform::FolderPick& pick, std::function<void(std::vector<std::string>)> done) override {
    asked = pick;
    answer = std::move(done);
  }
  std::vector<platform::Notice> errors;  // shown, oldest first
  std::function<void()> close_error;     // closes the latest
  void show_error(const platform::Notice& notice, std::function<void()> closed) override {
    errors.push_back(notice);
    close_error = std::move(closed);
  }
};

class FakeAutostart final : public platform::Autostart {
 public:
  bool enabled = false;
  Status enable() override {
    enabled = true;
    return {};
  }
  Status disable() override {
    enabled = false;
    return {};
  }
  Result<bool> is_enabled() override { return enabled; }
};

// A keychain whose every call fails, with the keychain's own words; an
// unreachable one cannot even be opened.
class BrokenKeychain final : public tessik::platform::Keychain {
 public:
  int calls = 0;
  bool unreachable = false;
  Status open() override {
    if (unreachable) return fail("Could not connect: No such file or directory");
    return {};
  }
  Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
    ++calls;
    return fail("the collection is locked");
  }
  Status set(std::string_view, std::string_view, std::string_view) override {
    ++calls;
    return fail("the collection is locked");
  }
  Status remove(std::string_view, std::string_view) override {
    ++calls;
    return fail("the collection is locked");
  }
};

// The recording launcher of the agent's tests behind the shell's interface.
class FakeLauncher final : public platform::Launcher {
 public:
  tessik::test::FakeLauncher recorded;
  support::awaitable<Status> launch(std::string program, std::vector<std::string> arguments) override {
    return recorded.launch(std::move(program), std::move(arguments));
  }
};

struct TestApp {
  tessik::test::TempDir dir;
  FakeWindows windows;
  RecordingPages pages;
  QueueMainThread main_thread;
  events::EventHub events{pages, main_thread};
  FakeTray tray;
  FakeShortcuts shortcuts;
  FakeDialogs dialogs;
  FakeAutostart autostart;
  tessik::platform::MemoryKeychain keychain;
  // The keychain the application uses: the one above unless the test hands
  // it another (a real Secret Service).
  tessik::platform::Keychain* chosen_keychain = &keychain;
  support::Runtime runtime{1};
  support::BlockingPool blocking{1};
  ManualSleeper sleeper;
  // The wall clock: a fixed moment unless a test moves it.
  support::ManualClock clock{1700000000000};
  std::shared_ptr<tessik::test::FakeClipboard> clipboard = std::make_shared<tessik::test::FakeClipboard>();
  FakeLauncher launcher;
  std::vector<int> quits;
  App app{
      .windows = windows,
      .events = events,
      .main_thread = main_thread,
      .tray = tray,
      .shortcuts = shortcuts,
      .dialogs = dialogs,
      .autostart = autostart,
      .keychain = *chosen_keychain,
      .runtime = runtime,
      .blocking = blocking,
      .sleeper = sleeper,
      .clock = clock,
      .tool_services = {blocking, clipboard},
      .launcher = launcher,
      .audio_host = std::make_shared<tessik::test::FakeAudioHost>(),
      .config_folder = [this]() -> Result<std::filesystem::path> { return dir.path() / "config"; },
      .files_folder = [this]() -> Result<std::filesystem::path> { return dir.path() / "Documents" / "Tessik"; },
      .pages_store_folder = [this]() -> Result<std::filesystem::path> { return dir.path() / "webview"; },
      .quit = [this](int status) { quits.push_back(status); },
      .hooks = composition::hooks(),
      .managed = {},
      .voice = voice::make_voice_home(),
  };

  TestApp() = default;
  explicit TestApp(tessik::platform::Keychain& real) : chosen_keychain(&real) {}
  ~TestApp() { runtime.stop(); }

  std::filesystem::path settings_path() const { return dir.path() / "config" / "settings.json"; }

  // The shell's state, as the setup step makes it.
  state::AppState& manage_state() {
    app.managed.app_state = std::make_shared<state::AppState>(settings_path());
    return *app.managed.app_state;
  }

  // Has every window listen for each of `names`, so emitted events show up
  // in `pages`.
  void listen_everywhere(std::initializer_list<const char*> names) {
    std::uint32_t callback = 1000;
    for (const auto* window : {"main", "hud", "assistant", "pointer", "walkthrough"})
      for (const auto* name : names) events.listen(window, name, {}, callback++);
  }

  // Calls a command as the page of `window` would, and waits for its reply
  // (an asynchronous one arrives through the main thread).
  commands::Outcome invoke(const std::string& window, const std::string& command,
                           nlohmann::json args = nlohmann::json::object()) {
    std::optional<commands::Outcome> outcome;
    composition::handle_call(app, commands::Invocation{.command = command, .window = window, .args = std::move(args)},
                             [&outcome](commands::Outcome o) { outcome = std::move(o); });
    while (!outcome)
      if (!main_thread.run_when_posted()) return fail("no reply to {} within 10 s", command);
    return std::move(*outcome);
  }

  // What reached the main window's page, after running queued deliveries.
  std::vector<Delivered> delivered_to(const std::string& window) {
    main_thread.run_pending();
    std::vector<Delivered> out;
    for (auto& d : pages.delivered())
      if (d.window == window) out.push_back(std::move(d));
    return out;
  }
};

}  // namespace tessik::desktop::test
