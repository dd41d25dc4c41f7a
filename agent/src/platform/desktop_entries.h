// The applications installed for the user: the desktop entries
// ("*.desktop") of the XDG application folders. An entry's id is its path
// below its folder with "/" turned into "-" and without ".desktop"
// ("org.gnome.TextEditor"); the first folder that has an id wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::platform {

struct DesktopEntry {
  std::string id;
  std::filesystem::path path;
  std::string name;                             // "Name=" of the [Desktop Entry] group
  std::optional<std::string> startup_wm_class;  // "StartupWMClass="
  bool no_display = false;                      // "NoDisplay=true": not shown in menus
};

// $XDG_DATA_HOME/applications (default ~/.local/share/applications), then
// each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share) with
// "/applications".
std::vector<std::filesystem::path> application_folders();

// An application entry from a file's text: none unless its [Desktop Entry]
// group says Type=Application, has a Name, and is not Hidden.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// Every application entry of the folders, in folder order.
std::vector<DesktopEntry> read_desktop_entries(const std::vector<std::filesystem::path>& folders);

// The entry of a window: its GTK application id if an entry has that id,
// else the entry whose StartupWMClass is the window's WM_CLASS class, else
// the entry whose id is the class or the instance name (letter case aside).
const DesktopEntry* entry_for_window(const std::vector<DesktopEntry>& entries,
                                     const std::optional<std::string>& gtk_application_id,
                                     const std::optional<std::string>& wm_instance,
                                     const std::optional<std::string>& wm_class);

// The entry whose name or id (with or without ".desktop") is `query`,
// letter case aside; the first in folder order.
const DesktopEntry* entry_named(const std::vector<DesktopEntry>& entries, std::string_view query);

}  // namespace tessik::platform
