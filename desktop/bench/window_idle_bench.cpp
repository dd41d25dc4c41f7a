// What the application costs while nobody uses it: the CPU time of its whole
// process tree (the application, WebKit's web and network processes), thread
// by thread, with the main window on its home screen on a private X server
// with a window manager, in turn
//   - shown, once the window has come to rest (nothing moves on the screen),
//   - shown, for 24 s after the pointer moved into it once and stayed there
//     (a visit: the idle orb breathes and blinks a few times),
//   - shown, just after the pointer crossed it and left (the same),
//   - covered by another window, minimised, and hidden (closed),
//   - the assistant panel shown alone (Ctrl+Alt+Space): in its first 10 s,
//     once it has greeted (its avatar breathes and blinks), and then, once
//     the screen has kept still for 2 s (or after 30 s if it never does),
// and, in the same run, a bare GTK+WebKitGTK window with one static page,
// shown, as the reference. Screen changes are counted from the X server's
// screen file.
//
//   build/desktop/window_idle_bench [seconds] [--app PATH]
//
// (default 10 s for each but the visit; the build's own application; not a
// test). Goals: at most 1% of a core shown and at rest, about none covered,
// minimised or hidden; a pointer visit at most 3% of a core over its 24 s;
// the panel shown, after its first run, at most 1%.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// CPU of the tree under `root` and screen changes over `seconds`.
Measured measure(const std::string& what, pid_t root, const ScreenFile& screen, double seconds) {
  const auto pids = process_tree(root);
  const auto before = cpu_sample(pids);
  const auto start = Clock::now();
  Measured m{.what = what, .percent = 0, .main_percent = 0, .screen_changes = 0, .threads = {}};
  auto last = screen.fingerprint();
  while (ms_since(start) < seconds * 1000) {
    std::this_thread::sleep_for(100ms);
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

int run(double seconds, const std::string& program) {
  std::vector<Measured> results;
  {
    test::TempDir dir;
    PrivateDisplay display(dir.path() / "screen", true);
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

    // The pointer moves into the window once and stays there.
    const Rect at = placement(x, main);
    input.move(at.x + at.width / 2, at.y + at.height / 2);
    results.push_back(measure(kVisit, app.pid(), display.screen(), kVisitSeconds));
    input.move(1270, 790);
    display.wait_settled(2000ms, 60s);

    // The pointer crosses the window once.
    for (int step = 0; step <= 10; ++step) input.move(at.x + at.width * step / 10, at.y + at.height / 2);
    input.move(1270, 790);
    results.push_back(measure("shown, after the pointer crossed it", app.pid(), display.screen(), seconds));
    display.wait_settled(2000ms, 60s);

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
  {
    test::TempDir dir;
    PrivateDisplay display(dir.path() / "screen", true);
    test::Child window({fs::read_symlink("/proc/self/exe").string(), "--reference-window"},
                       {{"DISPLAY", display.name()}});
    display.wait_settled(2000ms, 30s);
    results.push_back(measure("reference: a bare window, shown", window.pid(), display.screen(), seconds));
  }

  std::printf("the application while nobody uses it, %.0f s each, the whole process tree\n", seconds);
  for (const auto& m : results) print(m);
  const auto goal = [&](const char* what, double limit, const Measured& m) {
    std::printf("  goal: %s at most %.0f%% of a core: %s\n", what, limit, m.percent <= limit ? "met" : "missed");
  };
  const auto named = [&](const std::string& what) -> const Measured& {
    return *std::find_if(results.begin(), results.end(), [&](const Measured& m) { return m.what == what; });
  };
  const Measured& rest = named(kAtRest);
  const Measured& visit = named(kVisit);
  goal("shown and at rest", kShownGoal, rest);
  goal("a pointer visit, over its 24 s,", kVisitGoal, visit);
  std::printf("        the visit against the window at rest: %.2f CPU-s more over its 24 s (%.0fx)\n",
              (visit.percent - rest.percent) / 100 * kVisitSeconds,
              rest.percent > 0 ? visit.percent / rest.percent : 0.0);
  goal("the assistant panel shown, after its first run,", kPanelGoal, named(kPanel));
  return 0;
}

}  // namespace
}  // namespace tessik::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--reference-window") return tessik::bench::run_reference_window(false);
  double seconds = 10;
  std::string program = TESSIK_APP;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--app" && i + 1 < argc)
      program = argv[++i];
    else
      seconds = std::max(1.0, std::atof(argv[i]));
  }
  return tessik::bench::run(seconds, program);
}
