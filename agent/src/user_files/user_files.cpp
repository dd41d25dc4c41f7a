#include "user_files/user_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "policy/folder_policy.h"
#include "support/files.h"
#include "support/open_without_links.h"
#include "support/text.h"

namespace tessik::user_files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSegmentBytes = 64;
constexpr std::array<std::string_view, 8> kExtensions{"html", "css", "js", "md", "txt", "json", "csv", "svg"};
constexpr std::string_view kShapeSentence =
    "Use a path like \"project-name/index.html\": a project folder, then a file name of letters, digits, dots, "
    "dashes or underscores";
constexpr std::string_view kFolderSentence = "Folder names use letters, digits, dots, dashes or underscores";
constexpr std::string_view kEscapes = "path escapes the Tessik files folder";
// Deepest folder level below the starting folder that the listing reads.
constexpr int kListedLevels = 4;

std::string system_text(int error_number) { return support::system_error_text(error_number); }

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(path.substr(start));
      return segments;
    }
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

Result<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return Error{system_text(errno)};
  return fs::path(resolved.get());
}

Error no_file_at(std::string_view path) { return fail("No file at {}.", path); }

}  // namespace

nlohmann::ordered_json to_json(const UserFileEntry& entry) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = entry.path;
  out["sizeBytes"] = entry.size_bytes;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<UserFileEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& entry : entries) out.push_back(to_json(entry));
  return out;
}

Result<fs::path> store(const platform::EnvironmentLookup& env) {
  auto documents = platform::documents_folder(env);
  if (!documents) return fail("cannot find the Documents folder: {}", documents.error());
  return *documents / "Tessik";
}

bool valid_segment(std::string_view text) {
  if (text.empty() || text.size() > kMaxSegmentBytes) return false;
  if (!ascii_alnum(text.front())) return false;
  for (const char c : text.substr(1))
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return text.find("..") == std::string_view::npos;
}

Result<std::vector<std::string>> validate_file_path(std::string_view path) {
  auto segments = split(path);
  if (segments.size() < 2 || segments.size() > 4 ||
      !std::all_of(segments.begin(), segments.end(), [](const std::string& s) { return valid_segment(s); }))
    return Error{std::string(kShapeSentence)};
  const std::string& name = segments.back();
  const std::size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : ascii_lower(name.substr(dot + 1));
  if (std::find(kExtensions.begin(), kExtensions.end(), extension) == kExtensions.end()) {
    std::string allowed;
    for (const auto e : kExtensions) {
      if (!allowed.empty()) allowed += ", ";
      allowed += e;
    }
    return fail("Allowed file types: {}", allowed);
  }
  return segments;
}

Result<fs::path> UserFiles::canonical_root() const {
  if (auto made = support::create_folders(folder_); !made)
    return fail("cannot create the Tessik files folder: {}", made.error());
  struct stat info {};
  if (::lstat(folder_.c_str(), &info) != 0) return Error{system_text(errno)};
  if (S_ISLNK(info.st_mode)) return fail("the Tessik files folder must not be a symlink");
  return real_path(folder_);
}

Result<fs::path> UserFiles::resolve(const std::vector<std::string>& segments, bool create) const {
  const fs::path root = TESSIK_TRY(canonical_root());
  fs::path path = root;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    const bool is_folder_segment = i + 1 < segments.size();
    path /= segment;
    auto info = lstat_of(path);
    if (!info && is_folder_segment) {
      if (!create) return fail("not found");
      if (::mkdir(path.c_str(), 0777) != 0) {
        const int err = errno;
        // A save running beside this one may have made it just now.
        info = lstat_of(path);
        if (err != EEXIST || !info) return fail("cannot create {}: {}", segment, system_text(err));
      }
    }
    if (!info) continue;
    if (S_ISLNK(info->st_mode)) return fail("{} is a symlink, which Tessik does not follow", segment);
    if (is_folder_segment && !S_ISDIR(info->st_mode)) return fail("{} is not a folder", segment);
  }
  const fs::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return fail("invalid path");
  struct stat parent_info {};
  if (::stat(parent.c_str(), &parent_info) == 0) {
    const auto real_parent = TESSIK_TRY(real_path(parent));
    if (!policy::is_within(real_parent, root)) return Error{std::string(kEscapes)};
  }
  for (const auto& component : path)
    if (component == "..") return Error{std::string(kEscapes)};
  return path;
}

Result<fs::path> UserFiles::locate(std::string_view path) const {
  const auto segments = TESSIK_TRY(validate_file_path(path));
  auto resolved = resolve(segments, false);
  if (!resolved) {
    if (resolved.error() == "not found") return no_file_at(path);
    return resolved;
  }
  const auto info = lstat_of(*resolved);
  if (!info || !S_ISREG(info->st_mode)) return no_file_at(path);
  return resolved;
}

Result<std::string> UserFiles::read(std::string_view path) const {
  const auto located = TESSIK_TRY(locate(path));
  // Opened without following a link anywhere along the path and without
  // blocking, in case the file or a folder was swapped since it was located.
  auto fd = support::open_without_links(located, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail("cannot read file: {}", fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return no_file_at(path);
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) return fail("The file is larger than 1 MB.");
  auto bytes = support::read_up_to(fd->get(), kMaxFileBytes);
  if (!bytes) return fail("cannot read file: {}", bytes.error());
  if (bytes->size() > kMaxFileBytes) return fail("The file is larger than 1 MB.");
  if (!support::is_utf8(*bytes)) return fail("cannot read file: stream did not contain valid UTF-8");
  return bytes;
}

Result<fs::path> UserFiles::save(std::string_view path, std::string_view content) const {
  const auto segments = TESSIK_TRY(validate_file_path(path));
  if (content.empty() || content.size() > kMaxFileBytes)
    return fail("A file must have content and be at most {} MB", 1);
  const auto target = TESSIK_TRY(resolve(segments, true));
  auto folder = support::open_without_links(target.parent_path(), O_PATH | O_DIRECTORY);
  if (!folder) return fail("cannot write file: {}", folder.error());
  const auto failure = support::replace_file_in(folder->get(), target.filename().native(), content,
                                                {.temp_prefix = ".tessik-", .mode = 0600});
  if (failure) {
    if (failure->stage == support::ReplaceStage::NoParent) return fail("invalid path");
    return fail("cannot write file: {}", failure->system_text);
  }
  return target;
}

Result<std::vector<UserFileEntry>> UserFiles::list(std::optional<std::string_view> folder) const {
  const fs::path root = TESSIK_TRY(canonical_root());
  fs::path start = root;
  if (folder) {
    const auto segments = split(*folder);
    if (segments.size() > 3 ||
        !std::all_of(segments.begin(), segments.end(), [](const std::string& s) { return valid_segment(s); }))
      return Error{std::string(kFolderSentence)};
    // Every level is looked at, not just the last: a project folder that is a
    // symbolic link must not lead the listing out of the files folder.
    for (const auto& segment : segments) {
      start /= segment;
      const auto info = lstat_of(start);
      if (!info || !S_ISDIR(info->st_mode)) return std::vector<UserFileEntry>{};
    }
  }
  std::vector<UserFileEntry> entries;
  TESSIK_TRY(collect(root, start, 0, entries));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const UserFileEntry& a, const UserFileEntry& b) { return a.path < b.path; });
  return entries;
}

Status collect(const fs::path& base, const fs::path& folder, int depth, std::vector<UserFileEntry>& entries) {
  if (depth >= kListedLevels) return {};
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return Error{system_text(errno)};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return Error{system_text(err)};
      return {};
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    const fs::path path = folder / entry->d_name;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(dir);
      return Error{system_text(err)};
    }
    if (S_ISDIR(info.st_mode)) {
      if (auto below = collect(base, path, depth + 1, entries); !below) {
        ::closedir(dir);
        return below;
      }
      continue;
    }
    if (S_ISLNK(info.st_mode)) continue;
    if (!policy::is_within(path, base)) continue;
    std::string relative;
    for (const auto& component : path.lexically_relative(base)) {
      if (!relative.empty()) relative += '/';
      relative += support::decode_utf8_lossy(component.native());
    }
    if (!validate_file_path(relative)) continue;
    entries.push_back({relative, static_cast<std::uint64_t>(info.st_size)});
  }
}

}  // namespace tessik::user_files
