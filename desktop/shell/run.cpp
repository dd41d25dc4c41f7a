#include "desktop/shell/run.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "composition/system_services.h"
#include "desktop/app/app.h"
#include "desktop/context/app_config.h"
#include "desktop/context/embedded_assets.h"
#include "desktop/context/icon.h"
#include "desktop/events/event_hub.h"
#include "desktop/platform/xdg_autostart.h"
#include "desktop/shell/app_scheme.h"
#include "desktop/shell/gtk_dialogs.h"
#include "desktop/shell/gtk_main_thread.h"
#include "desktop/shell/indicator_tray.h"
#include "desktop/shell/web_windows.h"
#include "desktop/shell/x11_shortcuts.h"
#include "desktop/startup/main_window.h"
#include "desktop/startup/setup.h"
#include "desktop/startup/shortcuts.h"
#include "desktop/voice/runtime.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/secret_service_keychain.h"
#include "platform/user_folders.h"
#include "support/async.h"
#include "support/time.h"
#include "user_files/user_files.h"

// The pages, compiled in by glib-compile-resources.
extern "C" void tessik_web_register_resource(void);

namespace tessik::desktop::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The reply to every page call after a failed start-up; the pages say the
// same for a command that finds the core not set up.
constexpr std::string_view kNotStarted = "Tessik did not start.";

// Checks the compiled-in configuration against the compiled-in pages, so a
// build that lost a page stops at once rather than showing a blank window.
Status check_context() {
  for (const auto& window : context::windows()) {
    auto key = context::asset_key(context::kHost, "/" + std::string(window.page));
    if (!key) return std::move(key).take_error();
    if (!g_resources_get_info(key->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr))
      return fail("the page {} of the window {} is not in the bundle", window.page, window.label);
  }
  return {};
}

// Runs `check_context` on a thread of its own with a large stack and waits
// for it.
std::optional<Status> check_context_on_own_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  Status result;
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* out) -> void* {
        *static_cast<Status*>(out) = check_context();
        return nullptr;
      },
      &result);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return result;
}

struct Folders {
  fs::path config;
  fs::path web_data;
  fs::path web_cache;
  fs::path tray_icon;
  fs::path autostart_entry;
};

Result<Folders> find_folders() {
  const std::string id(context::kIdentifier);
  auto config = TESSIK_TRY(tessik::platform::config_home());
  auto data = TESSIK_TRY(tessik::platform::data_home());
  auto cache = TESSIK_TRY(tessik::platform::cache_home());
  return Folders{.config = config / id,
                 .web_data = data / id / "webview",
                 .web_cache = cache / id / "webview",
                 .tray_icon = cache / id / "tray",
                 .autostart_entry = config / "autostart" / (id + ".desktop")};
}

fs::path own_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("tessik") : path;
}

// The windows' icon, for every window and dialog.
void set_window_icon() {
  static const std::vector<std::uint8_t> pixels = context::mark_rgba(context::kWindowIconSize);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, context::kWindowIconSize,
                                             context::kWindowIconSize, context::kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

// Everything the application is made of, in the order it is built; torn
// down in reverse once the event loop has ended.
struct Shell {
  Shell(Folders f, Wiring w) : folders(std::move(f)), wiring(std::move(w)) {}

  Folders folders;
  Wiring wiring;
  GtkMainThread main_thread;
  std::unique_ptr<support::Runtime> runtime = std::make_unique<support::Runtime>(2);
  std::unique_ptr<support::BlockingPool> blocking = std::make_unique<support::BlockingPool>(4);
  support::SteadySleeper sleeper;
  support::SystemClock clock;
  tessik::platform::SecretServiceKeychain keychain;
  platform::SystemLauncher launcher;
  std::unique_ptr<platform::XdgAutostart> autostart;
  std::unique_ptr<IndicatorTray> tray;
  WebKitWebContext* web = nullptr;
  std::unique_ptr<WebWindows> windows;
  std::unique_ptr<events::EventHub> events;
  std::unique_ptr<X11Shortcuts> shortcuts;
  std::unique_ptr<GtkDialogs> dialogs;
  std::unique_ptr<App> app;
  GApplication* gtk_app = nullptr;
  int exit_status = 0;
  bool set_up = false;
  bool started = false;  // set-up ran to its end

  ~Shell() {
    // Tasks still running hold the application handle: stop them first.
    runtime->stop();
    blocking.reset();
    app.reset();
    dialogs.reset();
    shortcuts.reset();
    events.reset();
    windows.reset();
    if (web) g_object_unref(web);
  }

  void quit(int status) {
    exit_status = status;
    g_application_quit(gtk_app);
  }

  void build() {
    set_window_icon();
    autostart = std::make_unique<platform::XdgAutostart>(folders.autostart_entry, own_executable(),
                                                         std::string(context::kProductName));
    tray = std::make_unique<IndicatorTray>(folders.tray_icon);
    web = create_web_context(folders.web_data, folders.web_cache);
    windows = std::make_unique<WebWindows>(web, WebWindowHooks{
                                                    .on_call =
                                                        [this](commands::Invocation call, commands::Reply reply) {
                                                          // Behind a failed start-up's dialog the pages
                                                          // still load; the state the commands use was
                                                          // never made, so nothing runs.
                                                          if (!started) return reply(Error{std::string(kNotStarted)});
                                                          wiring.handle_call(*app, std::move(call), std::move(reply));
                                                        },
                                                    .on_page_replaced =
                                                        [this](std::string_view label) {
                                                          if (events) events->forget_window(label);
                                                        },
                                                    .on_quit = [this] { quit(0); },
                                                });
    events = std::make_unique<events::EventHub>(*windows, main_thread);
    shortcuts = std::make_unique<X11Shortcuts>([this](const platform::Shortcut& shortcut, platform::KeyState state) {
      startup::on_shortcut(*app, shortcut, state);
    });
    dialogs = std::make_unique<GtkDialogs>([this] { return windows->main_window(); });
    app = std::unique_ptr<App>(new App{
        .windows = *windows,
        .events = *events,
        .main_thread = main_thread,
        .tray = *tray,
        .shortcuts = *shortcuts,
        .dialogs = *dialogs,
        .autostart = *autostart,
        .keychain = keychain,
        .runtime = *runtime,
        .blocking = *blocking,
        .sleeper = sleeper,
        .clock = clock,
        .tool_services = tessik::composition::system_services(*blocking),
        .launcher = launcher,
        .audio_host = std::make_shared<tessik::platform::PulseAudioHost>(),
        .config_folder = [config = folders.config]() -> Result<fs::path> { return config; },
        .files_folder = []() -> Result<fs::path> { return tessik::user_files::store(); },
        .pages_store_folder = [data = folders.web_data]() -> Result<fs::path> { return data; },
        .quit = [this](int status) { quit(status); },
        .hooks = wiring.hooks,
        .managed = {},
        .voice = voice::make_voice_home(),
    });
  }
};

void on_startup(GApplication* gtk_app, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Closing every window keeps the application running.
  g_application_hold(gtk_app);
  shell->build();
}

void on_activate(GApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->set_up) {
    // Started again while running: bring the main window back; after a
    // failed start-up only its dialog is left to show, and it stays.
    if (shell->started) startup::show_main_window(*shell->app);
    return;
  }
  shell->set_up = true;
  shell->started = startup::start(*shell->app);
}

// A blinking caret repaints its page twice a second for as long as a field
// holds the focus, which is most of a window's time at rest (the panel's
// field keeps it after a send): over 1.5% of a core for nothing. The pages
// follow this setting, so the caret blinks once a day instead: it stays
// drawn, and typing or moving it shows it at once as before. Turning
// "gtk-cursor-blink" off instead makes the pages repaint the caret without
// pause. It holds for every field of the application.
void steady_caret() {
  constexpr int kBlinkPeriodMs = 24 * 60 * 60 * 1000;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", kBlinkPeriodMs, nullptr);
}

}  // namespace

int run(Wiring wiring) {
  // X11 only: global shortcuts, the tray fallback and the windows' hints
  // are X11's.
  gdk_set_allowed_backends("x11");
  g_set_prgname("tessik");
  g_set_application_name(std::string(context::kProductName).c_str());
  tessik_web_register_resource();

  auto checked = check_context_on_own_thread();
  if (!checked) {
    fmt::print(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!*checked) {
    fmt::print(stderr, "the application context cannot be built: {}\n", checked->error());
    return 101;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    fmt::print(stderr, "error while building the Tessik desktop app: cannot open the X11 display\n");
    return 1;
  }
  steady_caret();
  auto folders = find_folders();
  if (!folders) {
    fmt::print(stderr, "error while building the Tessik desktop app: {}\n", folders.error());
    return 1;
  }

  auto shell = std::make_unique<Shell>(std::move(folders).value(), std::move(wiring));
  GtkApplication* gtk_app = gtk_application_new(std::string(context::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  shell->gtk_app = G_APPLICATION(gtk_app);
  g_signal_connect(gtk_app, "startup", G_CALLBACK(on_startup), shell.get());
  g_signal_connect(gtk_app, "activate", G_CALLBACK(on_activate), shell.get());
  const int status = g_application_run(G_APPLICATION(gtk_app), 0, nullptr);
  const int exit_status = status != 0 ? status : shell->exit_status;
  shell.reset();
  g_object_unref(gtk_app);
  return exit_status;
}

}  // namespace tessik::desktop::shell
