/*
 * Start at login is on exactly while the entry file exists: enable() writes it, disable() deletes
 * it, and is_enabled() looks for it, so no other state has to be kept in step. The text comes from
 * autostart_entry(), which passes the program's path through exec_argument() to quote and escape
 * it.
 */
#include "desktop/platform/xdg_autostart.h"

#include <cerrno>
#include <system_error>

#include "support/files.h"

namespace tessik::desktop::platform {

namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(fs::path entry, fs::path executable, std::string name)
    : entry_(std::move(entry)), executable_(std::move(executable)), name_(std::move(name)) {}

std::string exec_argument(const std::string& path) {
  bool plain = !path.empty();
  for (unsigned char c : path) {
    // Bytes from 0x80 up count as plain, so a path with UTF-8 letters needs no quotes on their
    // account.
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '.' || c == '-' || c == '_' || c >= 0x80;
    if (!safe) plain = false;
  }
  if (plain) return path;
  // Inside quotes the Exec format reserves " ` $ and \ (each escaped with a
  // backslash); the key's string value then escapes every backslash again.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      // One backslash becomes four: doubled for the quotes, and both doubled again for the string
      // value.
      out += "\\\\\\\\";
    } else if (c == '%') {
      // A single % would start a field code in Exec, so a literal one is doubled.
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string autostart_entry(const fs::path& executable, const std::string& name) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         name +
         "\n"
         "Exec=" +
         exec_argument(executable.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status XdgAutostart::enable() {
  // A line break in the path would end the Exec line and let the rest be read as another key.
  for (unsigned char c : executable_.string())
    if (c < 0x20 || c == 0x7f)
      return fail("cannot turn on start at login: the program's path holds a control character");
  if (auto failed = support::replace_file(entry_, autostart_entry(executable_, name_), {.mode = 0644}))
    return fail("cannot turn on start at login: {}", failed->system_text);
  return {};
}

Status XdgAutostart::disable() {
  std::error_code ec;
  // Removing an entry that is not there sets no error, so turning off twice succeeds.
  fs::remove(entry_, ec);
  if (ec) return fail("cannot turn off start at login: {}", support::system_error_text(ec.value()));
  return {};
}

Result<bool> XdgAutostart::is_enabled() {
  std::error_code ec;
  const bool present = fs::is_regular_file(entry_, ec);
  // ENOENT only means that the entry is absent, which is the answer "off" and not a failure.
  if (ec && ec.value() != ENOENT)
    return fail("cannot read the start at login entry: {}", support::system_error_text(ec.value()));
  return present;
}

}  // namespace tessik::desktop::platform
