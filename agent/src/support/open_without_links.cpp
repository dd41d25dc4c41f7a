/*
 * Walks an absolute path down from "/" one component at a time, opening each name relative to the
 * descriptor of the folder reached so far. The names are all checked before the first open, so a
 * refused path opens nothing.
 */
#include "support/open_without_links.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/files.h"

namespace tessik::support {

Result<UniqueFd> open_without_links(const std::filesystem::path& path, int flags) {
  if (!path.is_absolute()) return Error{system_error_text(EINVAL)};
  std::vector<std::string> names;
  for (const auto& component : path.relative_path()) {
    const std::string& name = component.native();
    if (name.empty()) continue;  // a trailing separator
    if (name == "." || name == "..") return Error{system_error_text(EINVAL)};
    names.push_back(name);
  }
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return Error{system_error_text(errno)};
  if (names.empty()) {
    // The path is "/" itself: an O_PATH descriptor cannot be read, so "." is opened again with the
    // caller's flags.
    UniqueFd root(::openat(folder.get(), ".", flags | O_CLOEXEC));
    if (!root) return Error{system_error_text(errno)};
    return root;
  }
  // O_PATH with O_NOFOLLOW would open a link itself; with O_DIRECTORY a link
  // is refused as not being a folder.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    // For /a/b/c this opens a and b; c is left for the caller's flags.
    UniqueFd next(::openat(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return Error{system_error_text(errno)};
    folder = std::move(next);
  }
  UniqueFd opened(::openat(folder.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) return Error{system_error_text(errno)};
  return opened;
}

}  // namespace tessik::support
