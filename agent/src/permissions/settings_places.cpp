#include "permissions/settings_places.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "support/files.h"

extern char** environ;

namespace tessik::permissions {

namespace {

// Whether the colon-separated desktop list names `desktop`, in any case.
bool desktop_is(std::string_view desktops, std::string_view desktop) {
  while (!desktops.empty()) {
    const auto colon = desktops.find(':');
    const std::string_view one = desktops.substr(0, colon);
    if (one.size() == desktop.size()) {
      bool same = true;
      for (std::size_t i = 0; i < one.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(one[i])) == std::tolower(static_cast<unsigned char>(desktop[i]));
      if (same) return true;
    }
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

constexpr std::string_view kChooseMicrophone =
    "Choose your microphone as the input device there; Tessik records from the sound server's default input.";

}  // namespace

std::optional<SettingsPlace> settings_place(PermissionKind kind, const DesktopFacts& facts) {
  // Only the microphone has a place of its own on Linux: the sound
  // settings, where the input device is chosen. The other permissions have
  // nothing to switch on in a desktop's settings.
  if (kind != PermissionKind::Microphone) return std::nullopt;
  const std::string gnome = "/usr/bin/gnome-control-center";
  const std::string kde = "/usr/bin/systemsettings";
  const std::string mixer = "/usr/bin/pavucontrol";
  // GNOME's settings run only inside GNOME (or Unity) sessions.
  if ((desktop_is(facts.current_desktop, "GNOME") || desktop_is(facts.current_desktop, "Unity")) &&
      facts.installed(gnome))
    return SettingsPlace{"Settings > Sound", {gnome, "sound"}, std::string(kChooseMicrophone)};
  if (desktop_is(facts.current_desktop, "KDE") && facts.installed(kde))
    return SettingsPlace{"System Settings > Audio", {kde, "kcm_pulseaudio"}, std::string(kChooseMicrophone)};
  if (facts.installed(mixer))
    return SettingsPlace{"Volume Control > Input Devices", {mixer, "--tab=4"}, std::string(kChooseMicrophone)};
  return std::nullopt;
}

DesktopFacts desktop_facts() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return {.current_desktop = desktop ? desktop : "",
          .installed = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }};
}

Status start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  // Everything the children need is made before they exist: between fork
  // and exec only async-signal-safe calls are allowed.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error{support::system_error_text(errno)};

  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Error{support::system_error_text(e)};
  }
  if (child == 0) {
    // The program runs as a grandchild, in a session of its own, so that
    // it is never this process's child to wait for.
    const pid_t program = ::fork();
    if (program != 0) {
      if (program < 0) {
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execve(args[0], args.data(), environ);
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The report's end closes at the exec; a number before that is the error.
  int e = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof e)) return Error{support::system_error_text(e)};
  return {};
}

}  // namespace tessik::permissions
