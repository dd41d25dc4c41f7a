/*
 * Decides which paths the file tools may touch. The text of a path is checked first, then the
 * system resolves its links, and only the resolved result is compared with the allowed folders.
 * Those folders are resolved once, in create, so both sides of the comparison are canonical.
 * Reading resolves the whole path, whereas writing resolves the parent and inspects the last
 * component by itself, since the file may not exist yet.
 */
#include "policy/folder_policy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/files.h"

namespace tessik::policy {

namespace fs = std::filesystem;

namespace {

// The canonical form of an existing path (every symbolic link, "." and ".."
// resolved), or the system's description of the failure.
Result<fs::path> canonical(std::string_view text) {
  // The system call would stop at the NUL and resolve a different path.
  if (text.find('\0') != std::string_view::npos) return fail("file name contained an unexpected NUL byte");
  // The view need not end in a NUL, which the system call requires.
  const std::string owned(text);
  // With a null buffer realpath allocates the result itself, so it must be released with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(owned.c_str(), nullptr), &std::free);
  if (!resolved) return Error{support::system_error_text(errno)};
  return fs::path(resolved.get());
}

// The non-empty components of a slash-separated path, "." left out.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into the caller's text and must not outlive it. "/a//./b/" gives "a" and
  // "b"; ".." is kept for the caller to judge.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

Result<fs::path> require_absolute(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("path contains a NUL byte");
  if (path.empty() || path.front() != '/') return fail("path must be absolute");
  // Compares whole components, so a name such as "a..b" is still accepted.
  for (const auto part : components(path))
    if (part == "..") return fail("path must not contain '..'");
  return fs::path(std::string(path));
}

// Walks both paths in step and succeeds once the folder's components run out. "/a/b/c" is within
// "/a/b/", whose trailing separator yields an empty component that is skipped; "/a/bc" fails at
// "bc" against "b".
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

Result<Policy> Policy::create(const std::vector<fs::path>& folders) {
  std::vector<fs::path> resolved;
  resolved.reserve(folders.size());
  for (const auto& folder : folders) {
    auto real = canonical(folder.native());
    if (!real) return fail("allowed folder {} is not accessible: {}", folder.string(), real.error());
    std::error_code ec;
    // With the error code overload a failed query returns false instead of throwing, and so ends
    // in the same refusal.
    if (!fs::is_directory(*real, ec)) return fail("allowed folder {} is not a directory", folder.string());
    resolved.push_back(std::move(*real));
  }
  return Policy(std::move(resolved));
}

bool Policy::allows(const fs::path& canonical_path) const {
  for (const auto& folder : folders_)
    if (is_within(canonical_path, folder)) return true;
  return false;
}

Result<fs::path> Policy::resolve_existing(std::string_view path) const {
  TESSIK_TRY(require_absolute(path));
  auto real = canonical(path);
  if (!real) return fail("path does not exist or is not accessible");
  // Tested on the resolved path, so a link inside an allowed folder that leads outside is refused.
  if (!allows(*real)) return fail("path is outside the folders allowed on this Mac");
  return std::move(*real);
}

Result<fs::path> Policy::resolve_for_write(std::string_view path) const {
  TESSIK_TRY(require_absolute(path));
  const auto parts = components(path);
  if (parts.empty()) return fail("path must name a file");
  // An absolute path always has a parent once it names an entry: at least "/".
  std::string parent = "/";
  // Joins everything but the last component: "/a/./b/c.txt" gives "/a/b", and "/c.txt" leaves "/".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i) parent += '/';
    parent += parts[i];
  }
  auto real_parent = canonical(parent);
  if (!real_parent) return fail("parent folder does not exist or is not accessible");
  if (!allows(*real_parent)) return fail("path is outside the folders allowed on this Mac");

  // The last name is joined without being resolved, so a link there is still visible to the check
  // below.
  fs::path target = *real_parent / std::string(parts.back());
  struct stat info {};
  // lstat describes a link itself; stat would follow it and the link test could never match.
  if (::lstat(target.c_str(), &info) != 0) return target;  // above all: not there yet
  if (S_ISDIR(info.st_mode)) return fail("path is a folder");
  if (S_ISLNK(info.st_mode)) return fail("refusing to write through a symbolic link");
  return target;
}

}  // namespace tessik::policy
