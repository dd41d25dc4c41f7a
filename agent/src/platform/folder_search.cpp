/*
 * Searches a folder tree breadth first for entries that contain every term of a query.
 * search_folder takes folders from a queue, lists each with read_folder and asks matches about
 * each entry, which turns to lower_text only for terms the name lacks. One SearchBudget runs
 * through all of it: the walk counts down entries, and lower_text counts down bytes. Terms must
 * already be in lower case, as SearchQuery::parse leaves them, because names and texts are lowered
 * before comparing.
 */
#include "platform/folder_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "support/files.h"
#include "support/text.h"

namespace tessik::platform {

namespace fs = std::filesystem;

namespace {

// Both flags stay false for symbolic links, devices and the like, so these can match by name but
// are neither read nor entered.
struct Entry {
  std::string name;
  bool is_folder = false;
  bool is_file = false;
};

// At most `cap` entries: a huge folder costs no more than the budget allows.
std::vector<Entry> read_folder(const fs::path& folder, std::size_t cap) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  while (entries.size() < cap) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;  // ".", ".." and hidden entries
    Entry entry{e->d_name};
    unsigned char type = e->d_type;
    // Some file systems do not report a type in readdir. The link itself is examined, not its
    // target, so a link to a folder is not taken for a folder.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    entry.is_folder = type == DT_DIR;
    entry.is_file = type == DT_REG;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// The file's text in lower case, or nothing when it is not a small UTF-8
// text file or the budget for reading is spent.
std::optional<std::string> lower_text(const fs::path& path, SearchBudget& budget) {
  // The path may have changed since it was listed: O_NOFOLLOW refuses a link in its place, and
  // O_NONBLOCK keeps a pipe from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // With 300 bytes left in the budget, a 500-byte file is passed over, yet a later one of 200
  // bytes can still be read.
  const std::size_t allowed = std::min(budget.max_file_bytes, budget.content_bytes_left);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > allowed) {
    ::close(fd);
    return std::nullopt;
  }
  auto bytes = support::read_up_to(fd, allowed);
  ::close(fd);
  if (!bytes) return std::nullopt;
  // Bytes read are charged even if the text is then rejected. The min keeps the unsigned counter
  // from wrapping should more than the allowance come back.
  budget.content_bytes_left -= std::min(bytes->size(), budget.content_bytes_left);
  if (bytes->size() > allowed || !support::is_utf8(*bytes)) return std::nullopt;
  return support::to_lower(*bytes);
}

bool contains_all(const std::vector<std::string>& terms, std::string_view text) {
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& term) { return text.find(term) != std::string_view::npos; });
}

bool matches(const fs::path& path, const Entry& entry, const SearchQuery& query, SearchBudget& budget) {
  if (query.terms.empty()) return false;
  const std::string name = support::to_lower(support::decode_utf8_lossy(entry.name));
  // Name and text may share the terms: for "budget 2024", a file budget.txt matches if its text
  // contains 2024.
  std::vector<std::string> missing;
  for (const auto& term : query.terms)
    if (name.find(term) == std::string::npos) missing.push_back(term);
  if (missing.empty()) return true;
  if (!entry.is_file) return false;
  const auto text = lower_text(path, budget);
  return text && contains_all(missing, *text);
}

}  // namespace

SearchQuery SearchQuery::parse(std::string_view text) {
  SearchQuery query;
  auto add = [&](std::string_view term) {
    const auto trimmed = support::trim_unicode(term);
    if (!trimmed.empty()) query.terms.push_back(support::to_lower(trimmed));
  };
  std::size_t pos = 0;
  std::size_t start = 0;
  bool quoted = false;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = support::next_char(text, pos);
    // A quotation mark ends the current term even inside a word: a"b c"d gives "a", "b c" and "d".
    // An unclosed one makes the rest a single term.
    if (c == U'"') {
      add(text.substr(start, here - start));
      quoted = !quoted;
      start = pos;
    } else if (!quoted && support::is_unicode_whitespace(c)) {
      add(text.substr(start, here - start));
      start = pos;
    }
  }
  add(text.substr(start));
  return query;
}

void search_folder(const fs::path& folder, const SearchQuery& query, SearchBudget& budget,
                   const std::function<bool(const fs::path&)>& found) {
  std::deque<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.front());
    pending.pop_front();
    for (const auto& entry : read_folder(current, budget.entries_left)) {
      if (budget.stop.load() || budget.entries_left == 0) return;
      --budget.entries_left;
      const fs::path path = current / entry.name;
      if (matches(path, entry, query, budget) && !found(path)) return;
      // A folder is queued whether or not it matched, behind those already waiting, which keeps
      // nearer entries first.
      if (entry.is_folder) pending.push_back(path);
    }
  }
}

}  // namespace tessik::platform
