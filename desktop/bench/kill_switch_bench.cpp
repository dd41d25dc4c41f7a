// How long Ctrl+Shift+Escape takes to stop a running tool call and to show
// "paused" in the main window, with the whole application as a person runs
// it: a private X server, the main window on its home screen, this computer
// paired with a stand-in cloud that hands it a call that runs until it is
// stopped (open_url, whose handler never returns), and the key pressed
// through XTest. Each round measures from the key's press to
//   - the main window showing the switch on (the kill switch button's red,
//     read from the X server's screen file),
//   - the call's program gone, and the call reported stopped to the cloud,
//   - "policy.json" holding the switch.
// Then the button ("Actions paused · Resume") is clicked, and the next round
// waits for the next call and for the window to be still (the orb rests
// after a few breaths). Reference, in the same run on its own display: a
// bare GTK+WebKitGTK window that grabs the same key and turns its page's
// button red through the same script call.
//
//   scripts/with-keyring build/desktop/kill_switch_bench [rounds] [--app PATH] [--log FILE]
//
// (default 10 rounds, the build's own application; --log keeps the
// application's standard output and error; not a test)
//
// Goal: the window shows "paused" within 200 ms of the key.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "credentials/device_credentials.h"
#include "desktop/settings/settings_file.h"
#include "platform/linux/secret_service_keychain.h"
#include "test_support/fake_cloud.h"
#include "test_support/temp_dir.h"

// Last: Xlib's macros would rename what the headers above declare.
#include "desktop/bench/app_session.h"
#include "desktop/bench/reference_window.h"
#undef Status

namespace tessik::bench {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

constexpr double kWindowGoalMs = 200;
constexpr std::uint32_t kPausedRed = 0xdc2626;  // the danger button's fill
constexpr std::size_t kPausedPixels = 2000;     // a button's worth
const std::string kClaims = "/api/v1/device/tool-calls";

std::string result_path(const std::string& id) { return kClaims + "/" + id + "/result"; }

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool alive(pid_t pid) {
  // A process that has ended but is not yet reaped counts as gone.
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The first process in the tree with that name.
std::optional<pid_t> find_process(pid_t root, const std::string& name) {
  for (pid_t pid : process_tree(root))
    if (first_line("/proc/" + std::to_string(pid) + "/comm") == name) return pid;
  return std::nullopt;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void report(const char* what, const std::vector<double>& values, int rounds) {
  if (values.empty()) {
    std::printf("  %-40s never seen\n", what);
    return;
  }
  std::printf("  %-40s p50 %6.1f ms  p90 %6.1f ms  max %6.1f ms  (%zu of %d rounds)\n", what, percentile(values, 0.5),
              percentile(values, 0.9), *std::max_element(values.begin(), values.end()), values.size(), rounds);
}

// The application's side: a paired computer with one slow call at a time.
struct Application {
  explicit Application(std::string p) : program(std::move(p)) {}

  std::string program;
  test::TempDir dir;
  test::FakeCloud cloud;
  PrivateDisplay display{dir.path() / "screen", false};
  AppHome home{dir.path() / "home"};
  std::optional<test::Child> app;
  int next_call = 1;

  tessik::Status prepare(platform::Keychain& keychain) {
    const fs::path allowed = dir.path() / "allowed";
    fs::create_directories(allowed);
    TESSIK_TRY(desktop::settings::save(home.config() / "settings.json", {{allowed.string()}}));
    TESSIK_TRY(credentials::save(keychain, {cloud.url(), "d-bench", "w-bench", "t-bench"}));
    // Opening any https address runs a handler that never returns.
    const fs::path handler = dir.path() / "slow-handler";
    std::ofstream(handler) << "#!/bin/sh\nexec sleep 600\n";
    fs::permissions(handler, fs::perms::owner_all);
    fs::create_directories(home.data_home() / "applications");
    std::ofstream(home.data_home() / "applications" / "tessik-bench-slow.desktop")
        << "[Desktop Entry]\nType=Application\nName=Slow page\nExec=" << handler.string() << " %u\n";
    std::ofstream(home.path() / ".config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tessik-bench-slow.desktop\n";
    cloud.always("GET", "/api/v1/device/approvals", FakeReply::json(200, "[]"));
    cloud.always("GET", kClaims, FakeReply::held(FakeReply::json(200, "[]")));
    return {};
  }

  // The next claim gets a call that runs until it is stopped.
  std::string hand_out_call() {
    const std::string id = "c" + std::to_string(next_call++);
    nlohmann::json call = {
        {"id", id}, {"tool", "open_url"}, {"risk", "write"}, {"args", {{"url", "https://example.invalid/slow"}}}};
    cloud.always("POST", result_path(id), FakeReply::json(200, "{}"));
    cloud.reply("GET", kClaims, FakeReply::json(200, nlohmann::json::array({call}).dump()));
    cloud.release();  // the claim waiting now answers "nothing", the next one gets the call
    return id;
  }

  void start() {
    auto env = home.environment(display.name());
    app.emplace(std::vector<std::string>{program}, env, false, (dir.path() / "app.log").string());
  }
};

struct Round {
  std::optional<double> window, program_gone, handler_gone, reported, saved;
};

// Presses the key and watches until everything has been seen or 5 s passed.
Round press_and_watch(Input& input, const ScreenFile& screen, pid_t program, pid_t handler,
                      const std::function<bool()>& reported, const std::optional<fs::path>& policy) {
  Round r;
  const auto start = Clock::now();
  input.press({XK_Control_L, XK_Shift_L, XK_Escape});
  while (ms_since(start) < 5000) {
    const double t = ms_since(start);
    if (!r.window && screen.find(kPausedRed).first >= kPausedPixels) r.window = t;
    if (program > 0 && !r.program_gone && !alive(program)) r.program_gone = t;
    if (handler > 0 && !r.handler_gone && !alive(handler)) r.handler_gone = t;
    if (!r.reported && reported()) r.reported = t;
    if (policy && !r.saved && read_text(*policy).find("\"killSwitch\": true") != std::string::npos) r.saved = t;
    const bool calls_done = program <= 0 || (r.program_gone && r.reported);
    if (r.window && calls_done && (!policy || r.saved)) break;
    std::this_thread::sleep_for(1ms);
  }
  return r;
}

// The reference: its own display, its key toggles the page's button.
std::vector<double> reference_rounds(int rounds) {
  test::TempDir dir;
  PrivateDisplay display(dir.path() / "screen", false);
  test::Child window({fs::read_symlink("/proc/self/exe").string(), "--reference-window"},
                     {{"DISPLAY", display.name()}});
  std::vector<double> times;
  Input input(display.name());
  input.move(1270, 790);
  if (!display.wait_settled(1000ms, 20s)) std::fprintf(stderr, "the reference window never settled\n");
  const auto red = [&] { return display.screen().find(kPausedRed).first >= kPausedPixels; };
  for (int i = 0; i < rounds; ++i) {
    // The key toggles the button: back to its first colour before a round.
    for (int tries = 0; red() && tries < 5; ++tries) {
      input.press({XK_Control_L, XK_Shift_L, XK_Escape});
      const auto from = Clock::now();
      while (red() && ms_since(from) < 2000) std::this_thread::sleep_for(5ms);
    }
    display.wait_settled(300ms, 5s);
    Round r = press_and_watch(
        input, display.screen(), 0, 0, [] { return true; }, std::nullopt);
    if (r.window) times.push_back(*r.window);
  }
  return times;
}

int run(int rounds, const std::string& program, const std::string& log) {
  platform::SecretServiceKeychain keychain;
  if (auto opened = keychain.open(); !opened) {
    std::fprintf(stderr, "no Secret Service (%s): run this inside scripts/with-keyring\n", opened.error().c_str());
    return 2;
  }
  Application a(program);
  if (auto prepared = a.prepare(keychain); !prepared) {
    std::fprintf(stderr, "cannot prepare the application: %s\n", prepared.error().c_str());
    return 2;
  }
  const fs::path policy = a.home.config() / "policy.json";
  Input input(a.display.name());
  input.move(1270, 790);  // away from the window
  std::string call = a.hand_out_call();
  a.start();

  std::vector<double> window, program_gone, handler_gone, reported, saved;
  for (int i = 0; i < rounds; ++i) {
    // A call in flight: the open_url program and its handler run.
    std::optional<pid_t> program, handler;
    const auto wait_from = Clock::now();
    while (ms_since(wait_from) < 60000 && !(program && handler)) {
      program = find_process(a.app->pid(), "xdg-open");
      handler = program ? find_process(*program, "sleep") : std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    if (!program || !handler) {
      std::fprintf(stderr, "round %d: the call never started; see %s\n", i + 1, (a.dir.path() / "app.log").c_str());
      return 1;
    }
    // The window at rest: nothing moves.
    if (!a.display.wait_settled(1000ms, 40s)) std::fprintf(stderr, "round %d: the window never came to rest\n", i + 1);
    const std::string path = result_path(call);
    Round r = press_and_watch(
        input, a.display.screen(), *program, *handler, [&] { return !a.cloud.requests_to("POST", path).empty(); },
        policy);
    if (r.window) window.push_back(*r.window);
    if (r.program_gone) program_gone.push_back(*r.program_gone);
    if (r.handler_gone) handler_gone.push_back(*r.handler_gone);
    if (r.reported) reported.push_back(*r.reported);
    if (r.saved) saved.push_back(*r.saved);
    std::fprintf(stderr, "round %d: window %.1f, program gone %.1f, reported %.1f, saved %.1f ms\n", i + 1,
                 r.window.value_or(-1), r.program_gone.value_or(-1), r.reported.value_or(-1), r.saved.value_or(-1));
    if (handler && alive(*handler)) ::kill(*handler, SIGTERM);  // not ours to leave behind
    if (i + 1 == rounds) break;

    // Resume with the window's own button, and hand out the next call.
    const auto [count, button] = a.display.screen().find(kPausedRed);
    if (!button) {
      std::fprintf(stderr, "round %d: the window never showed the switch on\n", i + 1);
      return 1;
    }
    call = a.hand_out_call();
    input.click(button->x + button->width / 2, button->y + button->height / 2);
    input.move(1270, 790);
    const auto resumed_from = Clock::now();
    while (ms_since(resumed_from) < 5000 && read_text(policy).find("\"killSwitch\": false") == std::string::npos)
      std::this_thread::sleep_for(10ms);
  }
  a.app.reset();
  if (!log.empty()) fs::copy_file(a.dir.path() / "app.log", log, fs::copy_options::overwrite_existing);
  const std::vector<double> reference = reference_rounds(rounds);

  std::printf("kill switch, %d rounds, Ctrl+Shift+Escape pressed through XTest with a call running\n", rounds);
  report("key -> main window shows paused", window, rounds);
  report("key -> the call's program gone", program_gone, rounds);
  report("key -> the program's handler gone", handler_gone, rounds);
  report("key -> the call reported to the cloud", reported, rounds);
  report("key -> policy.json holds the switch", saved, rounds);
  report("reference: key -> its page's button red", reference, rounds);
  const double worst = window.empty() ? 1e9 : *std::max_element(window.begin(), window.end());
  std::printf("  goal: the window within %.0f ms of the key, every round: %s\n", kWindowGoalMs,
              window.size() == static_cast<std::size_t>(rounds) && worst <= kWindowGoalMs ? "met" : "missed");
  return 0;
}

}  // namespace
}  // namespace tessik::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--reference-window") return tessik::bench::run_reference_window(true);
  int rounds = 10;
  std::string program = TESSIK_APP, log;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--app" && i + 1 < argc)
      program = argv[++i];
    else if (arg == "--log" && i + 1 < argc)
      log = argv[++i];
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
  return tessik::bench::run(rounds, program, log);
}
