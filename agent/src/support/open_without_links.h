// Opening a path that a folder check has just made canonical, so that what
// is opened is what was checked. Between the check and the opening another
// program may put a symbolic link where a file or folder was; opened again by
// name, the path would then lead wherever the link points. A canonical path
// has no link by construction, so here every component is opened without
// following one, each inside the folder opened before it: a link anywhere
// along the path fails the opening.
#pragma once

#include <filesystem>

#include "support/result.h"
#include "support/unique_fd.h"

namespace tessik::support {

// Opens the absolute, canonical `path` with `flags` (O_RDONLY, O_DIRECTORY,
// O_NONBLOCK ...; O_NOFOLLOW and O_CLOEXEC are added). A symbolic link at
// any component fails with the system's text ("Too many levels of symbolic
// links (os error 40)", or "Not a directory (os error 20)" where a folder
// is opened); so does a "." or ".." component.
Result<UniqueFd> open_without_links(const std::filesystem::path& path, int flags);

}  // namespace tessik::support
