// What the application costs while nobody uses it: the CPU time of its whole
// process tree (the application, WebKit's web and network processes), thread
// by thread, with the main window on its home screen on a private X server
// with a window manager, in turn
//   - shown, once the window has come to rest (nothing moves on the screen),
//   - shown, for 24 s after the pointer moved into it once and stayed there
//     (a visit: the idle orb breathes and blinks a few times),
//   - shown, just after the pointer crossed it and left (the same),
//   - covered by another window, minimised, and hidden (closed),
//   - shown, with the pointer moving over it 20 times a second for 20 s,
//     by process, and what is left to do after the last move (from 100 ms
//     to 1 s after it, and from 1 s to 5 s), and the same over another
//     program's window beside it (the application's own reference),
//   - covered by another window, minimised, and hidden (closed),
//   - the assistant panel shown alone (Ctrl+Alt+Space): in its first 10 s,
//     once it has greeted (its avatar breathes and blinks), and then, once
//     the screen has kept still for 2 s (or after 30 s if it never does),
// and, in the same run, a bare GTK+WebKitGTK window with one static page,
// shown, as the reference, at rest and with the pointer moving over it the
// same way. Screen changes are counted from the X server's screen file.
//
//   build/desktop/window_idle_bench [seconds] [--app PATH] [--moving] [--display N]
//
// (default 10 s for each but the visit and the moving pointer; the build's
// own application; --moving measures only the window at rest and the moving
// pointer, with their references; --display runs its X servers, one after
// the other, as display N; not a test). Goals: at most 1% of a core
// shown and at rest, about none covered, minimised or hidden; a pointer visit
// at most 3% of a core over its 24 s; the pointer moving at most 3%, and
// nothing left to do 100 ms after it stops; the panel shown, after its first
// run, at most 1%.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "desktop/bench/app_session.h"
#include "desktop/bench/reference_window.h"

namespace tessik::bench {
namespace {

using namespace std::chrono_literals;

constexpr double kShownGoal = 1.0;  // percent of one core
constexpr double kVisitSeconds = 24;
constexpr double kVisitGoal = 3.0;
constexpr double kPanelGoal = 1.0;
constexpr const char* kAtRest = "shown, at rest";
constexpr const char* kVisit = "shown, a pointer visit (24 s)";
constexpr const char* kPanel = "the assistant panel shown, after its first run";
constexpr double kMovingSeconds = 20;
constexpr double kMovingGoal = 3.0;
constexpr double kSettledGoal = 0.5;  // percent of one core, 100 ms to 1 s after the last move
constexpr const char* kMoving = "shown, the pointer moving (20 s)";
constexpr const char* kOtherMoving = "the pointer moving over another window (20 s)";
constexpr const char* kReferenceMoving = "reference: the pointer moving (20 s)";

// The window manager's client with that title (GDK's own unmapped leader
// window carries the application's name too, so the tree is no guide).
Window find_client(::Display* x, const std::string& title) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                         &type, &format, &count, &left, &data) != Success ||
      !data)
    return 0;
  Window found = 0;
  const auto* clients = reinterpret_cast<const Window*>(data);
  for (unsigned long i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x, clients[i], &name) && name) {
      if (title == name) found = clients[i];
      XFree(name);
    }
  }
  XFree(data);
  return found;
}

// Where a window is on the screen.
Rect placement(::Display* x, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(x, w, &a);
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  return {rx, ry, a.width, a.height};
}

struct Measured {
  std::string what;
  double percent = 0;       // of one core, the whole process tree
  double main_percent = 0;  // of one core, the application's main thread
  int screen_changes = 0;
  std::vector<ThreadCpu> threads;
};

// CPU of the tree under `root` and screen changes over `seconds`; with
// `each_tick`, that is called every 50 ms (with the tick's number) on a
// fixed beat, the screen still looked at every 100 ms.
Measured measure(const std::string& what, pid_t root, const ScreenFile& screen, double seconds,
                 const std::function<void(int)>& each_tick = {}) {
  const auto pids = process_tree(root);
  const auto before = cpu_sample(pids);
  const auto start = Clock::now();
  const auto period = each_tick ? 50ms : 100ms;
  const int looks_every = each_tick ? 2 : 1;
  Measured m{.what = what, .percent = 0, .main_percent = 0, .screen_changes = 0, .threads = {}};
  auto last = screen.fingerprint();
  for (int tick = 0; ms_since(start) < seconds * 1000; ++tick) {
    std::this_thread::sleep_until(start + period * (tick + 1));
    if (each_tick) each_tick(tick);
    if ((tick + 1) % looks_every) continue;
    const auto now = screen.fingerprint();
    if (now != last) ++m.screen_changes;
    last = now;
  }
  const double elapsed = ms_since(start) / 1000;
  const auto after = cpu_sample(pids);
  m.threads = cpu_between(before, after);
  std::uint64_t total = 0;
  for (const auto& t : m.threads) total += t.ns;
  m.percent = static_cast<double>(total) / 1e9 / elapsed * 100;
  // The main thread is the one whose id is the process's.
  const auto was = before.find({root, root}), is = after.find({root, root});
  if (was != before.end() && is != after.end())
    m.main_percent = static_cast<double>(is->second.ns - was->second.ns) / 1e9 / elapsed * 100;
  return m;
}

// What a process tree does once the pointer has stopped, in percent of one
// core: from 100 ms to 1 s after the last move, and from 1 s to 5 s.
struct Settling {
  double percent = 0;
  double later_percent = 0;
};

Settling settle(pid_t root, Clock::time_point last_move) {
  const auto pids = process_tree(root);
  const auto sample_at = [&](Clock::duration after) {
    std::this_thread::sleep_until(last_move + after);
    return std::pair{cpu_sample(pids), Clock::now()};
  };
  // Thread by thread: a thread that ended between two samples is left out.
  const auto percent = [](const auto& from, const auto& to) {
    std::uint64_t ns = 0;
    for (const auto& t : cpu_between(from.first, to.first)) ns += t.ns;
    return static_cast<double>(ns) / 1e9 / std::chrono::duration<double>(to.second - from.second).count() * 100;
  };
  const auto at_100ms = sample_at(100ms);
  const auto at_1s = sample_at(1s);
  const auto at_5s = sample_at(5s);
  return {.percent = percent(at_100ms, at_1s), .later_percent = percent(at_1s, at_5s)};
}

// The pointer moved over `at` 20 times a second for `seconds`, along a
// fixed path that crosses the whole window again and again (its buttons,
// its text and its figure), then left where it stopped.
struct Moved {
  Measured moving;
  Settling after;
};

Moved move_over(const std::string& what, pid_t root, const ScreenFile& screen, Input& input, const Rect& at,
                double seconds) {
  Clock::time_point last_move;
  Moved result;
  result.moving = measure(what, root, screen, seconds, [&](int tick) {
    const double t = tick * 0.05;
    const double u = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * t / 4.0);
    const double v = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * t / 3.0);
    input.move(at.x + static_cast<int>(at.width * u), at.y + static_cast<int>(at.height * v));
    last_move = Clock::now();
  });
  result.after = settle(root, last_move);
  return result;
}

void print(const Measured& m) {
  std::printf("  %-46s %6.2f%% of a core (main thread %5.2f%%), %2d screen changes\n", m.what.c_str(), m.percent,
              m.main_percent, m.screen_changes);
  // By process, then the busiest threads.
  std::map<std::string, std::uint64_t> processes;
  for (const auto& t : m.threads) processes[t.process] += t.ns;
  std::string by_process;
  for (const auto& [name, ns] : processes)
    if (ns >= 1'000'000)
      by_process += (by_process.empty() ? "" : ", ") + name + " " + std::to_string(ns / 1'000'000) + " ms";
  if (!by_process.empty()) std::printf("      processes: %s\n", by_process.c_str());
  std::string top;
  for (std::size_t i = 0; i < m.threads.size() && i < 4; ++i) {
    if (m.threads[i].ns < 1'000'000) break;
    char line[128];
    std::snprintf(line, sizeof line, "%s%s/%s %.0f ms", top.empty() ? "" : ", ", m.threads[i].process.c_str(),
                  m.threads[i].thread.c_str(), static_cast<double>(m.threads[i].ns) / 1e6);
    top += line;
  }
  if (!top.empty()) std::printf("      threads: %s\n", top.c_str());
}

void print(const Settling& s) {
  std::printf("      after the last move: %.2f%% of a core from 100 ms to 1 s, %.2f%% from 1 s to 5 s\n", s.percent,
              s.later_percent);
}

int run(double seconds, const std::string& program, bool moving_only, std::optional<int> display_number) {
  std::vector<Measured> results;
  std::vector<std::pair<std::string, Settling>> settled;
  {
    test::TempDir dir;
    PrivateDisplay display(dir.path() / "screen", true, display_number);
    AppHome home(dir.path() / "home");
    // Dictation's hold key would take Ctrl+Alt+Space, the panel's key, first.
    std::ofstream(home.config() / "dictation.json")
        << R"({"holdHotkey": "Control+Alt+F11", "commandHotkey": "Control+Alt+Shift+F11"})";
    Input input(display.name());
    input.move(1270, 790);
    test::Child app({program}, home.environment(display.name()), false, (dir.path() / "app.log").string());
    ::Display* x = input.display();
    Window main = 0;
    for (int i = 0; i < 600 && !main; ++i) {
      std::this_thread::sleep_for(50ms);
      main = find_client(x, "Tessik");
    }
    if (!main) {
      std::fprintf(stderr, "the main window never showed; see %s\n", (dir.path() / "app.log").c_str());
      return 1;
    }
    if (!display.wait_settled(2000ms, 90s)) std::fprintf(stderr, "the main window never came to rest\n");
    results.push_back(measure(kAtRest, app.pid(), display.screen(), seconds));
    const Rect at = placement(x, main);

    if (!moving_only) {
      // The pointer moves into the window once and stays there.
      input.move(at.x + at.width / 2, at.y + at.height / 2);
      results.push_back(measure(kVisit, app.pid(), display.screen(), kVisitSeconds));
      input.move(1270, 790);
      display.wait_settled(2000ms, 60s);

      // The pointer crosses the window once.
      for (int step = 0; step <= 10; ++step) input.move(at.x + at.width * step / 10, at.y + at.height / 2);
      input.move(1270, 790);
      results.push_back(measure("shown, after the pointer crossed it", app.pid(), display.screen(), seconds));
      display.wait_settled(2000ms, 60s);
    }

    // The pointer keeps moving over the window, then stops in it.
    {
      auto moved = move_over(kMoving, app.pid(), display.screen(), input, at, kMovingSeconds);
      results.push_back(moved.moving);
      settled.emplace_back(kMoving, moved.after);
      input.move(1270, 790);
      display.wait_settled(2000ms, 60s);
    }

    // The same over another program's window beside it, the application
    // shown: what the application pays for a pointer that is not its own.
    {
      const int right = at.x + at.width + 20;
      const Rect beside = 1280 - right >= 300 ? Rect{right, at.y, std::min(400, 1270 - right), at.height}
                                              : Rect{10, at.y, std::max(100, at.x - 30), at.height};
      XSetWindowAttributes plain{};
      plain.override_redirect = True;
      plain.background_pixel = 0x808080;
      const Window other =
          XCreateWindow(x, DefaultRootWindow(x), beside.x, beside.y, static_cast<unsigned>(beside.width),
                        static_cast<unsigned>(beside.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWBackPixel, &plain);
      XMapRaised(x, other);
      XSync(x, False);
      display.wait_settled(1000ms, 10s);
      auto moved = move_over(kOtherMoving, app.pid(), display.screen(), input, beside, kMovingSeconds);
      results.push_back(moved.moving);
      settled.emplace_back(kOtherMoving, moved.after);
      XDestroyWindow(x, other);
      input.move(1270, 790);
      XSync(x, False);
      display.wait_settled(2000ms, 60s);
    }

    if (!moving_only) {
      // Another window over the whole screen.
      XSetWindowAttributes over{};
      over.override_redirect = True;
      over.background_pixel = 0x404040;
      const Window cover = XCreateWindow(x, DefaultRootWindow(x), 0, 0, 1280, 800, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &over);
      // What the X server has been asked takes effect, then the measuring.
      const auto measure_after = [&](const std::string& what) {
        XSync(x, False);
        std::this_thread::sleep_for(1s);
        results.push_back(measure(what, app.pid(), display.screen(), seconds));
      };
      XMapRaised(x, cover);
      measure_after("covered by another window");
      XDestroyWindow(x, cover);
      XSync(x, False);
      display.wait_settled(2000ms, 60s);

      XIconifyWindow(x, main, DefaultScreen(x));
      measure_after("minimised");
      XMapRaised(x, main);
      XSync(x, False);
      display.wait_settled(2000ms, 60s);

      // Closing the window hides it.
      XEvent close{};
      close.xclient.type = ClientMessage;
      close.xclient.window = main;
      close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
      close.xclient.format = 32;
      close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
      close.xclient.data.l[1] = CurrentTime;
      XSendEvent(x, main, False, NoEventMask, &close);
      measure_after("hidden (closed)");

      // The panel greets when shown (a hop of 1.2 s), then idles: its avatar
      // breathes and blinks, then rests.
      input.press({XK_Control_L, XK_Alt_L, XK_space});
      std::this_thread::sleep_for(2s);
      measure_after("the assistant panel shown, in its first 10 s");
      if (!display.wait_settled(2000ms, 30s)) std::fprintf(stderr, "the assistant panel never came to rest\n");
      results.push_back(measure(kPanel, app.pid(), display.screen(), seconds));
    }
  }
  {
    test::TempDir dir;
    PrivateDisplay display(dir.path() / "screen", true, display_number);
    Input input(display.name());
    input.move(1270, 790);
    test::Child window({fs::read_symlink("/proc/self/exe").string(), "--reference-window"},
                       {{"DISPLAY", display.name()}});
    Window reference = 0;
    for (int i = 0; i < 600 && !reference; ++i) {
      std::this_thread::sleep_for(50ms);
      reference = find_client(input.display(), "Reference");
    }
    display.wait_settled(2000ms, 30s);
    results.push_back(measure("reference: a bare window, shown", window.pid(), display.screen(), seconds));
    if (reference) {
      auto moved = move_over(kReferenceMoving, window.pid(), display.screen(), input,
                             placement(input.display(), reference), kMovingSeconds);
      results.push_back(moved.moving);
      settled.emplace_back(kReferenceMoving, moved.after);
    } else {
      std::fprintf(stderr, "the reference window never showed\n");
    }
  }

  std::printf("the application while nobody uses it, %.0f s each, the whole process tree\n", seconds);
  for (const auto& m : results) {
    print(m);
    for (const auto& [what, s] : settled)
      if (what == m.what) print(s);
  }
  const auto goal = [&](const char* what, double limit, double percent) {
    std::printf("  goal: %s at most %.1f%% of a core: %s\n", what, limit, percent <= limit ? "met" : "missed");
  };
  const auto named = [&](const std::string& what) -> const Measured* {
    const auto found = std::find_if(results.begin(), results.end(), [&](const Measured& m) { return m.what == what; });
    return found == results.end() ? nullptr : &*found;
  };
  const auto settling = [&](const std::string& what) -> const Settling* {
    for (const auto& [name, s] : settled)
      if (name == what) return &s;
    return nullptr;
  };
  const Measured& rest = *named(kAtRest);
  goal("shown and at rest", kShownGoal, rest.percent);
  if (const Measured* visit = named(kVisit)) {
    goal("a pointer visit, over its 24 s,", kVisitGoal, visit->percent);
    std::printf("        the visit against the window at rest: %.2f CPU-s more over its 24 s (%.0fx)\n",
                (visit->percent - rest.percent) / 100 * kVisitSeconds,
                rest.percent > 0 ? visit->percent / rest.percent : 0.0);
  }
  const Measured& moving = *named(kMoving);
  goal("the pointer moving 20 times a second", kMovingGoal, moving.percent);
  goal("what is left 100 ms to 1 s after the pointer stopped", kSettledGoal, settling(kMoving)->percent);
  const auto against = [&](const char* what, const char* other) {
    if (const Measured* m = named(other))
      std::printf("        the pointer moving over the main window, against %s: %.2f%% against %.2f%% (%.1fx)\n", what,
                  moving.percent, m->percent, m->percent > 0 ? moving.percent / m->percent : 0.0);
  };
  against("over another window", kOtherMoving);
  against("over the bare reference window (its own tree)", kReferenceMoving);
  if (const Measured* panel = named(kPanel)) goal("the assistant panel shown, after its first run,", kPanelGoal, panel->percent);
  return 0;
}

}  // namespace
}  // namespace tessik::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--reference-window") return tessik::bench::run_reference_window(false);
  double seconds = 10;
  std::string program = TESSIK_APP;
  bool moving_only = false;
  std::optional<int> display_number;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--app" && i + 1 < argc)
      program = argv[++i];
    else if (std::string(argv[i]) == "--moving")
      moving_only = true;
    else if (std::string(argv[i]) == "--display" && i + 1 < argc)
      display_number = std::atoi(argv[++i]);
    else
      seconds = std::max(1.0, std::atof(argv[i]));
  }
  return tessik::bench::run(seconds, program, moving_only, display_number);
}
