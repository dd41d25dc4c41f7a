/*
 * Finds the installed applications and picks the one that a window or a given name belongs to.
 * application_folders sets the order of precedence, read_desktop_entries walks those folders and
 * hands each file's text to parse_desktop_entry, and the two lookups search the resulting list
 * from the front. So the folder order decides both which of two entries with the same id is kept
 * and which one wins when several match equally well. The lookups return pointers into the
 * caller's vector, valid only while it is neither changed nor destroyed.
 */
#include "platform/desktop_entries.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "support/text.h"

namespace tessik::platform {

namespace {

// The largest entry file read; real ones are a few kilobytes.
constexpr std::uintmax_t kLargestEntryBytes = 256 * 1024;

std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

bool same_letters(std::string_view a, std::string_view b) { return support::to_lower(a) == support::to_lower(b); }

}  // namespace

std::vector<std::filesystem::path> application_folders() {
  std::vector<std::filesystem::path> folders;
  auto home_data = env_path("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset. Without HOME either, the list starts with the system
  // folders.
  if (home_data.empty() || home_data.is_relative()) {
    const auto home = env_path("HOME");
    if (!home.empty()) home_data = home / ".local" / "share";
  }
  if (!home_data.empty()) folders.push_back(home_data / "applications");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::stringstream parts(list);
  for (std::string part; std::getline(parts, part, ':');) {
    const std::filesystem::path folder(part);
    if (!part.empty() && folder.is_absolute()) folders.push_back(folder / "applications");
  }
  return folders;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_group = false, application = false, hidden = false, named = false;
  std::size_t pos = 0;
  // The last line needs no newline: its end is text.size(), so pos becomes one more than that and
  // the loop ends.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = support::trim_unicode(line.substr(0, equals));
    const auto value = std::string(support::trim_unicode(line.substr(equals + 1)));
    // Keys are compared whole, so a translated "Name[de]" is passed over. A repeated Name replaces
    // the earlier one, even when empty, and an empty one then rejects the entry.
    if (key == "Type")
      application = value == "Application";
    else if (key == "Name") {
      entry.name = value;
      named = !value.empty();
    } else if (key == "StartupWMClass" && !value.empty())
      entry.startup_wm_class = value;
    else if (key == "Hidden")
      hidden = value == "true";
    else if (key == "NoDisplay")
      entry.no_display = value == "true";
  }
  if (!application || !named || hidden) return std::nullopt;
  return entry;
}

std::vector<DesktopEntry> read_desktop_entries(const std::vector<std::filesystem::path>& folders) {
  std::vector<DesktopEntry> entries;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    // increment clears ec when it succeeds, so an error in one entry's checks skips that entry,
    // while a failed step ends this folder.
    for (; !ec && it != end; it.increment(ec)) {
      const auto& path = it->path();
      if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      // On an error file_size returns the largest uintmax_t, so a file of unknown size is skipped
      // here too.
      if (it->file_size(ec) > kLargestEntryBytes) continue;
      std::string id = std::filesystem::relative(path, folder, ec).string();
      if (ec) continue;
      id.resize(id.size() - std::string_view(".desktop").size());
      for (auto& c : id)
        if (c == '/') c = '-';
      // The id is claimed before the file is parsed, so a Hidden or invalid entry also hides the
      // same id in later folders.
      if (!seen.insert(id).second) continue;  // an earlier folder has it
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto entry = parse_desktop_entry(text);
      if (!entry) continue;
      entry->id = std::move(id);
      entry->path = path;
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

const DesktopEntry* entry_for_window(const std::vector<DesktopEntry>& entries,
                                     const std::optional<std::string>& gtk_application_id,
                                     const std::optional<std::string>& wm_instance,
                                     const std::optional<std::string>& wm_class) {
  // Each rule goes through all entries before the next, weaker one is tried, so a late exact id
  // beats an early class match.
  if (gtk_application_id)
    for (const auto& e : entries)
      if (e.id == *gtk_application_id) return &e;
  if (wm_class)
    for (const auto& e : entries)
      if (e.startup_wm_class && *e.startup_wm_class == *wm_class) return &e;
  for (const auto* name : {&wm_class, &wm_instance})
    if (*name)
      for (const auto& e : entries)
        if (same_letters(e.id, **name)) return &e;
  return nullptr;
}

const DesktopEntry* entry_named(const std::vector<DesktopEntry>& entries, std::string_view query) {
  std::string_view bare = query;
  if (bare.ends_with(".desktop")) bare.remove_suffix(std::string_view(".desktop").size());
  // Name and id are tested together, so an earlier entry's id wins over a later entry's name.
  for (const auto& e : entries)
    if (same_letters(e.name, query) || same_letters(e.id, bare)) return &e;
  return nullptr;
}

}  // namespace tessik::platform
