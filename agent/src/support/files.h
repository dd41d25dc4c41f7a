// File helpers: whole-file reads and atomic replacement.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "support/unique_fd.h"

namespace tessik::support {

// The system's description of an error number, as shown to users:
// "No such file or directory (os error 2)".
std::string system_error_text(int error_number);

// Whether a symbolic link at a file's own name is followed when it is
// opened. Links among the folders above it are followed either way: a
// configuration folder may well be one.
enum class FinalLink { Follow, Refuse };

// Opens a file for reading, never anything else that may stand at its path:
// a regular file only, opened without blocking, so that a pipe or a device
// there is refused ("{path} is not a regular file") instead of stalling the
// reader or never ending; a folder is refused as "{path} is a folder, not a
// file", and a refused link as "{path} is a symbolic link". Other failures
// give the system's text. A missing file gives no descriptor and no error.
Result<std::optional<UniqueFd>> open_regular_file(const std::filesystem::path& path,
                                                  FinalLink link = FinalLink::Follow);

// Opens a regular file to append to, never through a symbolic link at its
// name, creating it with `create_mode` (before the umask) when one is given
// and the file is missing. What stands there and is not a regular file is
// refused with the sentences of open_regular_file; other failures give the
// system's text.
Result<UniqueFd> open_regular_file_for_appending(const std::filesystem::path& path, std::optional<mode_t> create_mode);

// The most a settings file may hold: far more than any real one.
inline constexpr std::size_t kSettingsFileLimit = 16 * 1024 * 1024;

// Reads a whole settings file, opened as `open_regular_file` does; a missing
// file gives no value and no error. A file over kSettingsFileLimit is
// refused ("{path} is larger than 16 MiB, far more than a settings file
// holds"); other failures give the system's error text.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Reads from a descriptor until its end, but never more than `limit + 1`
// bytes, so a caller sees that a file is larger than it may be even when it
// grew after its size was looked at. Errors are the system's text.
Result<std::string> read_up_to(int fd, std::size_t limit);

// Writes every byte, going on after interruptions; the error is the system's text.
Status write_all(int fd, std::string_view bytes);

// Creates the folder and its missing ancestors (0777 before the umask).
Status create_folders(const std::filesystem::path& folder);

// A temporary file's name: a prefix, then six random letters and digits.
inline constexpr std::string_view kTempPrefix = ".tmp-";
inline constexpr std::size_t kTempSuffixChars = 6;

struct ReplaceOptions {
  std::string temp_prefix = std::string(kTempPrefix);  // followed by the random suffix
  mode_t mode = 0600;                                  // of the temporary file, hence of the result
  bool create_folder = true;                           // create the target's folder when missing
};

enum class ReplaceStage { NoParent, CreateFolder, CreateTemp, Write, Rename };

struct ReplaceError {
  ReplaceStage stage;
  std::string system_text;  // empty for NoParent
};

// Writes `bytes` to a new temporary file in the target's own folder (created
// exclusively with `mode`), syncs it, and renames it over the target. The
// temporary file never outlives a failure. Callers phrase the error
// themselves, since each file has its own sentences.
std::optional<ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                         const ReplaceOptions& options = {});

// The same inside a folder already open (`folder_fd`, O_PATH will do), for a
// target that is one entry `name` of it: the folder cannot change under the write, whatever
// happens to its path meanwhile. `create_folder` has no effect here.
// Removes from `folder` itself (not below it) the temporary files that a
// process ended between their creation and their rename left behind:
// regular files named by one of `prefixes` and the random suffix. Nothing
// else is touched, and what cannot be removed stays.
void remove_stale_temp_files(const std::filesystem::path& folder, std::span<const std::string_view> prefixes);

std::optional<ReplaceError> replace_file_in(int folder_fd, const std::string& name, std::string_view bytes,
                                            const ReplaceOptions& options = {});

}  // namespace tessik::support
