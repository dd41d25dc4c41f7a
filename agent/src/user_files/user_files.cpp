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

#include "support/files.h"
#include "support/open_without_links.h"
#include "support/text.h"
#include "support/unique_fd.h"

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

// The entry `name` of an open folder, never followed if it is a link.
std::optional<struct stat> entry_info(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

// Opens the folder `name` inside an open folder. A link in its place fails
// (ELOOP, or ENOTDIR with O_PATH), whatever it points to.
support::UniqueFd open_folder_at(int folder, const std::string& name, int flags) {
  return support::UniqueFd(::openat(folder, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Error symlink_refused(std::string_view segment) {
  return fail("{} is a symlink, which Tessik does not follow", segment);
}

// Why the entry `segment` of `folder` cannot be walked into as a folder.
Error not_a_folder(int folder, const std::string& segment) {
  const auto info = entry_info(folder, segment);
  if (info && S_ISLNK(info->st_mode)) return symlink_refused(segment);
  return fail("{} is not a folder", segment);
}

// Adds the listable files below the open `folder` (at most `depth` 3) to
// `entries`; `prefix` is the folder's path relative to the files folder,
// ending in "/" unless empty. Every level is opened inside the one above it
// and never through a link: an entry swapped for a link after it was looked
// at fails its opening instead of leading out.
Status collect(support::UniqueFd folder, const std::string& prefix, int depth, std::vector<UserFileEntry>& entries) {
  if (depth >= kListedLevels) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(folder.get()), &::closedir);
  if (!dir) return Error{system_text(errno)};
  folder.release();  // the listing owns it now
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return Error{system_text(errno)};
      return {};
    }
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the folder was read
      return Error{system_text(errno)};
    }
    const std::string relative = prefix + support::decode_utf8_lossy(name);
    if (S_ISDIR(info.st_mode)) {
      auto below = open_folder_at(::dirfd(dir.get()), name, O_RDONLY);
      if (!below) {
        // Removed, or swapped for a link or a file, since it was looked at.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
        return Error{system_text(errno)};
      }
      TESSIK_TRY(collect(std::move(below), relative + "/", depth + 1, entries));
      continue;
    }
    if (!S_ISREG(info.st_mode) || !validate_file_path(relative)) continue;
    entries.push_back({relative, static_cast<std::uint64_t>(info.st_size)});
  }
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
  // The folder's own name is kept as it is, not resolved: every later opening
  // refuses it if it is, or becomes, a link.
  const fs::path root = TESSIK_TRY(real_path(folder_.parent_path())) / folder_.filename();
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return Error{system_text(errno)};
  if (S_ISLNK(info.st_mode)) return fail("the Tessik files folder must not be a symlink");
  return root;
}

Result<fs::path, ResolveError> UserFiles::resolve(const std::vector<std::string>& segments, bool create) const {
  auto refused = [](Error error) { return ResolveError{std::move(error), ResolveError::Kind::Refused}; };
  if (segments.empty()) return refused(fail("invalid path"));
  for (const auto& segment : segments)
    if (segment.empty() || segment == "." || segment == ".." || segment.find('/') != std::string::npos)
      return refused(Error{std::string(kEscapes)});
  auto rooted = canonical_root();
  if (!rooted) return refused(std::move(rooted).take_error());
  const fs::path root = std::move(rooted).value();
  // Walked folder by folder from the open root, each opened inside the one
  // before it: a folder swapped for a link meanwhile stops the walk.
  auto opened = support::open_without_links(root, O_PATH | O_DIRECTORY);
  if (!opened) return refused(Error{opened.error()});
  support::UniqueFd folder = std::move(*opened);
  fs::path path = root;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::string& segment = segments[i];
    path /= segment;
    auto info = entry_info(folder.get(), segment);
    if (!info) {
      if (!create) return ResolveError{fail("not found"), ResolveError::Kind::NotFound};
      if (::mkdirat(folder.get(), segment.c_str(), 0777) != 0) {
        const int err = errno;
        // A save running beside this one may have made it just now.
        info = entry_info(folder.get(), segment);
        if (err != EEXIST || !info) return refused(fail("cannot create {}: {}", segment, system_text(err)));
      }
    }
    auto next = open_folder_at(folder.get(), segment, O_PATH);
    if (!next) return refused(not_a_folder(folder.get(), segment));
    folder = std::move(next);
  }
  const std::string& name = segments.back();
  path /= name;
  if (const auto info = entry_info(folder.get(), name); info && S_ISLNK(info->st_mode))
    return refused(symlink_refused(name));
  return path;
}

Result<fs::path> UserFiles::locate(std::string_view path) const {
  const auto segments = TESSIK_TRY(validate_file_path(path));
  auto resolved = resolve(segments, false);
  if (!resolved) {
    if (resolved.failure().kind == ResolveError::Kind::NotFound) return no_file_at(path);
    return std::move(resolved).take_error();
  }
  const auto info = lstat_of(*resolved);
  if (!info || !S_ISREG(info->st_mode)) return no_file_at(path);
  return std::move(resolved).value();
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
  std::vector<std::string> segments;
  if (folder) {
    segments = split(*folder);
    if (segments.size() > 3 ||
        !std::all_of(segments.begin(), segments.end(), [](const std::string& s) { return valid_segment(s); }))
      return Error{std::string(kFolderSentence)};
  }
  auto opened = support::open_without_links(root, O_RDONLY | O_DIRECTORY);
  if (!opened) return Error{opened.error()};
  support::UniqueFd start = std::move(*opened);
  std::string prefix;
  // Every level is opened, not just the last, and none through a link: a
  // project folder that is a symbolic link lists as empty.
  for (const auto& segment : segments) {
    auto next = open_folder_at(start.get(), segment, O_RDONLY);
    if (!next) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::vector<UserFileEntry>{};
      return Error{system_text(errno)};
    }
    start = std::move(next);
    prefix += segment + "/";
  }
  std::vector<UserFileEntry> entries;
  TESSIK_TRY(collect(std::move(start), prefix, 0, entries));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const UserFileEntry& a, const UserFileEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace tessik::user_files
