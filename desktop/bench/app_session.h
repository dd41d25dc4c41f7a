// The whole application on a private X server, run as a person runs it, for
// the benchmarks that time what a person sees: an Xvfb whose screen is also a
// file (read without asking the server, so that reading it disturbs
// nothing), a home folder of its own in which the main window opens on its
// home screen, key presses and clicks through XTest, and the CPU time of a
// process tree read from /proc. Header-only: each benchmark is one program.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/desktop_session.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tessik::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

inline double ms_since(Clock::time_point start) { return Ms(Clock::now() - start).count(); }

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// An Xvfb screen as the XWD file that `-fbdir` keeps up to date.
class ScreenFile {
 public:
  explicit ScreenFile(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) throw std::runtime_error("cannot open the screen file " + file.string());
    size_ = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) throw std::runtime_error("cannot map the screen file " + file.string());
    map_ = static_cast<const unsigned char*>(map);
    const auto be32 = [this](std::size_t at) {
      return std::uint32_t{map_[at]} << 24 | std::uint32_t{map_[at + 1]} << 16 | std::uint32_t{map_[at + 2]} << 8 |
             map_[at + 3];
    };
    const std::uint32_t header = be32(0), colours = be32(76);
    width_ = static_cast<int>(be32(16));
    height_ = static_cast<int>(be32(20));
    stride_ = be32(48) / 4;
    if (be32(44) != 32) throw std::runtime_error("the screen is not 32 bits per pixel");
    pixels_ = reinterpret_cast<const std::uint32_t*>(map_ + header + std::size_t{colours} * 12);
  }
  ~ScreenFile() {
    if (map_) ::munmap(const_cast<unsigned char*>(map_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  ScreenFile(const ScreenFile&) = delete;
  ScreenFile& operator=(const ScreenFile&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  std::uint32_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * stride_ + x] & 0xffffff; }

  // Pixels of exactly that colour (0xRRGGBB) and the box around them.
  std::pair<std::size_t, std::optional<Rect>> find(std::uint32_t rgb) const {
    std::size_t count = 0;
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (at(x, y) == rgb) {
          ++count;
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x);
          y1 = std::max(y1, y);
        }
    if (!count) return {0, std::nullopt};
    return {count, Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1}};
  }

  // Changes whenever anything on the screen does.
  std::uint64_t fingerprint() const {
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) h = (h ^ pixels_[static_cast<std::size_t>(y) * stride_ + x]) * 1099511628211ull;
    return h;
  }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  const unsigned char* map_ = nullptr;
  const std::uint32_t* pixels_ = nullptr;
  int width_ = 0, height_ = 0;
  std::size_t stride_ = 0;
};

// Xvfb on a free display number (or the one given, on a machine where each
// user of X servers keeps to numbers of its own), 1280x800, black root
// (anything drawn shows), with its screen in a file; optionally openbox on it.
class PrivateDisplay {
 public:
  PrivateDisplay(const fs::path& folder, bool window_manager, std::optional<int> display_number = std::nullopt)
      : folder_(folder) {
    fs::create_directories(folder_);
    std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-br", "-screen",
                                  "0", "1280x800x24", "-fbdir", folder_.string()};
    if (display_number) argv.insert(argv.begin() + 1, ":" + std::to_string(*display_number));
    const std::string number = test::start_announcing(server_, argv, "/usr/bin/Xvfb");
    if (number.empty()) throw std::runtime_error("Xvfb did not start (Debian package xvfb)");
    name_ = ":" + number;
    screen_ = std::make_unique<ScreenFile>(folder_ / "Xvfb_screen0");
    if (window_manager) {
      if (::access("/usr/bin/openbox", X_OK) != 0) throw std::runtime_error("openbox is missing (Debian package)");
      manager_ = test::Child({"/usr/bin/openbox"}, {{"DISPLAY", name_}});
      // A window manager owns the screen's WM_S0 selection once it runs.
      Display* x = XOpenDisplay(name_.c_str());
      const Atom selection = XInternAtom(x, "WM_S0", False);
      for (int i = 0; i < 500 && XGetSelectionOwner(x, selection) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      XCloseDisplay(x);
    }
  }
  const std::string& name() const { return name_; }
  const ScreenFile& screen() const { return *screen_; }

  // Waits until the screen has not changed for `quiet`, at most `limit`;
  // true when it settled.
  bool wait_settled(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
    const auto start = Clock::now();
    auto last = screen_->fingerprint();
    auto since = Clock::now();
    while (Clock::now() - start < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto now = screen_->fingerprint();
      if (now != last) {
        last = now;
        since = Clock::now();
      } else if (Clock::now() - since >= quiet) {
        return true;
      }
    }
    return false;
  }

 private:
  fs::path folder_;
  test::Child server_;
  test::Child manager_;
  std::string name_;
  std::unique_ptr<ScreenFile> screen_;
};

// Key presses, clicks and pointer moves, as the X server gets them from a
// keyboard and a mouse.
class Input {
 public:
  explicit Input(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    if (!x_) throw std::runtime_error("cannot open the display " + display);
  }
  ~Input() { XCloseDisplay(x_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  ::Display* display() const { return x_; }

  // Presses the keys in order, then releases them in reverse; returns once
  // the server has them.
  void press(const std::vector<KeySym>& keys) {
    for (KeySym key : keys) XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
      XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, *key), False, CurrentTime);
    XSync(x_, False);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
    XSync(x_, False);
  }
  void click(int x, int y) {
    move(x, y);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XSync(x_, False);
  }

 private:
  ::Display* x_;
};

// A home folder of its own for the application, with its configuration,
// data and cache folders inside; the main window opens on its home screen,
// as after a person chose "Use without an account" and skipped the set-up.
class AppHome {
 public:
  explicit AppHome(const fs::path& home) : home_(home) {
    fs::create_directories(config());
    write_page_preferences(R"({"offline":true,"setupDone":true})");
  }
  const fs::path& path() const { return home_; }
  fs::path config() const { return home_ / ".config" / "com.tessik.desktop"; }
  fs::path data_home() const { return home_ / ".local" / "share"; }

  // The environment that makes the application use this home.
  std::map<std::string, std::string> environment(const std::string& display) const {
    return {{"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"XDG_CACHE_HOME", (home_ / ".cache").string()},
            {"DISPLAY", display}};
  }

 private:
  // The main page keeps its preferences in the web view's local storage:
  // WebKit's SQLite database for the origin app://localhost, values in
  // UTF-16.
  void write_page_preferences(const std::string& json) const {
    const fs::path folder = data_home() / "com.tessik.desktop" / "webview" / "localstorage";
    fs::create_directories(folder);
    sqlite3* db = nullptr;
    if (sqlite3_open((folder / "app_localhost_0.localstorage").c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("cannot create the page's local storage");
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                 "value BLOB NOT NULL ON CONFLICT FAIL)",
                 nullptr, nullptr, nullptr);
    std::u16string value(json.begin(), json.end());
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ItemTable (key, value) VALUES ('tessik.prefs', ?)", -1, &insert, nullptr);
    sqlite3_bind_blob(insert, 1, value.data(), static_cast<int>(value.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    const int done = sqlite3_step(insert);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    if (done != SQLITE_DONE) throw std::runtime_error("cannot write the page's preferences");
  }

  fs::path home_;
};

// A process and all its descendants (WebKit's web and network processes).
inline std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent;
      if (rest >> state >> parent) children[parent].push_back(pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

inline std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Time on a CPU so far, by thread, from the scheduler's own accounting
// (nanoseconds, not the 10 ms ticks of /proc/PID/stat).
struct ThreadCpu {
  std::string process;  // the process's name
  std::string thread;   // the thread's name
  std::uint64_t ns = 0;
};
using CpuSample = std::map<std::pair<pid_t, pid_t>, ThreadCpu>;

inline CpuSample cpu_sample(const std::vector<pid_t>& pids) {
  CpuSample sample;
  for (pid_t pid : pids) {
    const fs::path process = "/proc/" + std::to_string(pid);
    const std::string name = first_line(process / "comm");
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(process / "task", ec)) {
      const std::string ns = first_line(task.path() / "schedstat");
      if (ns.empty()) continue;
      const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
      sample[{pid, tid}] = ThreadCpu{name, first_line(task.path() / "comm"), std::stoull(ns)};
    }
  }
  return sample;
}

// What each thread used between two samples, largest first.
inline std::vector<ThreadCpu> cpu_between(const CpuSample& before, const CpuSample& after) {
  std::vector<ThreadCpu> used;
  for (const auto& [id, now] : after) {
    const auto then = before.find(id);
    ThreadCpu d = now;
    d.ns = now.ns - (then == before.end() ? 0 : then->second.ns);
    if (d.ns) used.push_back(d);
  }
  std::sort(used.begin(), used.end(), [](const ThreadCpu& a, const ThreadCpu& b) { return a.ns > b.ns; });
  return used;
}

}  // namespace tessik::bench
