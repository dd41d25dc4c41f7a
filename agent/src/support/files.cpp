/*
 * Reads and writes whole files through descriptors, checking the type of what was opened rather
 * than of what the path named earlier. Reading goes from open_regular_file through a size check to
 * read_up_to. Replacing goes from replace_file, which pins the folder as a descriptor, to
 * replace_file_in, which writes, syncs and renames a temporary file there, so the target's name
 * leads to the old content or the complete new one. The stale-file clean-up recognises leftovers
 * by the same naming rule, prefix plus random suffix.
 */
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "support/crypto.h"
#include "support/unique_fd.h"

namespace tessik::support {

// A write may take only part of the bytes; the view shrinks by what was taken and the loop goes on
// with the rest. An interrupted call took nothing, so it is repeated unchanged.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{system_error_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_up_to(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() <= limit) {
    // Asks for one byte more than the limit and no further: with a limit of 10 and 4 bytes read it
    // wants 7, and at 11 the loop ends.
    const std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{system_error_text(errno)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string system_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

// The sentence for what stands at `path` when it is not a regular file, by
// its type; nothing for a regular file.
std::optional<Error> refuse_file_type(const std::filesystem::path& path, mode_t type) {
  if (S_ISREG(type)) return std::nullopt;
  if (S_ISDIR(type)) return fail("{} is a folder, not a file", path.string());
  if (S_ISLNK(type)) return fail("{} is a symbolic link", path.string());
  return fail("{} is not a regular file", path.string());
}

// Why opening `path` failed with `error`: where what stands there is the
// reason (a refused link, a folder, a pipe without a reader), that; else
// the system's text.
Error failed_open(const std::filesystem::path& path, int error) {
  // The path is looked at again only to word the error. If that look fails, or now finds a regular
  // file, the system's text is used. A folder gives EISDIR only when opened for writing; opened
  // for reading it succeeds, and regular_only refuses it.
  struct stat info {};
  if ((error == ELOOP || error == EISDIR || error == ENXIO) && ::lstat(path.c_str(), &info) == 0)
    if (auto refused = refuse_file_type(path, info.st_mode)) return std::move(*refused);
  return Error{system_error_text(error)};
}

// The opened file, when it is a regular one.
Result<UniqueFd> regular_only(const std::filesystem::path& path, UniqueFd file) {
  // Asks the descriptor, not the path, so the file checked is the very one the caller goes on to
  // use, even if the path is swapped meanwhile.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error{system_error_text(errno)};
  if (auto refused = refuse_file_type(path, info.st_mode)) return std::move(*refused);
  return file;
}

}  // namespace

Result<std::optional<UniqueFd>> open_regular_file(const std::filesystem::path& path, FinalLink link) {
  const int no_link = link == FinalLink::Refuse ? O_NOFOLLOW : 0;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_link));
  if (!file) {
    // With links followed, a link whose target is gone gives ENOENT as well, and so counts as a
    // missing file.
    if (errno == ENOENT) return std::optional<UniqueFd>{};
    return failed_open(path, errno);
  }
  auto regular = TESSIK_TRY(regular_only(path, std::move(file)));
  return std::optional<UniqueFd>{std::move(regular)};
}

Result<UniqueFd> open_regular_file_for_appending(const std::filesystem::path& path, std::optional<mode_t> create_mode) {
  // Without blocking: a pipe with no reader fails at once instead of
  // waiting for one. Writes to a regular file do not heed the flag.
  const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (create_mode ? O_CREAT : 0);
  UniqueFd file(::open(path.c_str(), flags, create_mode.value_or(0)));
  if (!file) return failed_open(path, errno);
  return regular_only(path, std::move(file));
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  auto opened = TESSIK_TRY(open_regular_file(path));
  if (!opened) return std::optional<std::string>{};
  const auto too_large = [&] {
    return fail("{} is larger than {} MiB, far more than a settings file holds", path.string(),
                kSettingsFileLimit / (1024 * 1024));
  };
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return Error{system_error_text(errno)};
  // Refuses by the reported size first, so an oversized file is not read into memory at all.
  if (static_cast<std::uint64_t>(info.st_size) > kSettingsFileLimit) return too_large();
  // Read up to one byte past the limit: a file that grew since is caught too.
  auto bytes = read_up_to(opened->get(), kSettingsFileLimit);
  if (!bytes) return std::move(bytes).take_error();
  if (bytes->size() > kSettingsFileLimit) return too_large();
  return std::optional<std::string>{std::move(*bytes)};
}

// A folder that already exists is a success, so callers need not look first.
Status create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{system_error_text(ec.value())};
  return {};
}

std::optional<ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                         const ReplaceOptions& options) {
  const auto folder = target.parent_path();
  // A bare name such as settings.json has an empty parent and is refused, not taken as relative to
  // the working directory.
  if (folder.empty() || !target.has_filename()) return ReplaceError{ReplaceStage::NoParent, {}};
  if (options.create_folder) {
    if (auto made = create_folders(folder); !made) return ReplaceError{ReplaceStage::CreateFolder, made.error()};
  }
  // O_PATH needs no read permission on the folder and is enough for the *at calls that follow.
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return ReplaceError{ReplaceStage::CreateTemp, system_error_text(errno)};
  return replace_file_in(dir.get(), target.filename().native(), bytes, options);
}

std::optional<ReplaceError> replace_file_in(int folder_fd, const std::string& name, std::string_view bytes,
                                            const ReplaceOptions& options) {
  // The name must be a single entry: a slash or .. would let the rename land outside the open
  // folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return ReplaceError{ReplaceStage::NoParent, {}};
  std::string temp;
  UniqueFd file;
  // Only a name already taken is worth another try, with a new suffix; another error ends the loop
  // at once, with errno still set for the report below. O_EXCL keeps an existing file from being
  // overwritten.
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp = options.temp_prefix + random_alnum(kTempSuffixChars);
    file.reset(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return ReplaceError{ReplaceStage::CreateTemp, system_error_text(errno)};

  // The error number comes in by value because the close and the unlink here may change errno.
  auto abandon = [&](ReplaceStage stage, int err) {
    file.reset();
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return ReplaceError{stage, system_error_text(err)};
  };
  // The umask may have taken bits away; the mode asked for is the mode kept.
  if (::fchmod(file.get(), options.mode) != 0) return abandon(ReplaceStage::CreateTemp, errno);
  if (auto written = write_all(file.get(), bytes); !written) {
    // Cleans up by hand, since write_all has already turned errno into text and `abandon` takes a
    // number.
    file.reset();
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return ReplaceError{ReplaceStage::Write, written.error()};
  }
  // Synced before the rename; otherwise a crash could leave the target's name on a file whose
  // content never reached the disk.
  if (::fsync(file.get()) != 0) return abandon(ReplaceStage::Write, errno);
  // Closed by hand because a close can still report a failed write. release() gives up ownership
  // first, so the descriptor is not closed twice.
  if (::close(file.release()) != 0) {
    const int err = errno;
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return ReplaceError{ReplaceStage::Write, system_error_text(err)};
  }
  if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return ReplaceError{ReplaceStage::Rename, system_error_text(err)};
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  UniqueFd synced(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The folder is opened anew because `folder_fd` may be an O_PATH descriptor, which fsync
  // refuses.
  if (synced) ::fsync(synced.get());
  return std::nullopt;
}

// The temporary file of a save still under way matches too, so call this only while no writer is
// active in the folder.
void remove_stale_temp_files(const std::filesystem::path& folder, std::span<const std::string_view> prefixes) {
  auto is_temp_name = [&](std::string_view name) {
    for (const auto prefix : prefixes) {
      // The length must fit exactly: with the prefix .tmp- only names of 5 + 6 = 11 characters go
      // on to the suffix check.
      if (name.size() != prefix.size() + kTempSuffixChars || !name.starts_with(prefix)) continue;
      const auto suffix = name.substr(prefix.size());
      if (std::all_of(suffix.begin(), suffix.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
          }))
        return true;
    }
    return false;
  };
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // Names are collected first and removed after the loop, so the folder is not changed while
  // readdir walks it.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name)) continue;
    struct stat info {};
    // Links are not followed, so a link or a folder with a matching name stays.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      stale.emplace_back(entry->d_name);
  }
  for (const auto& name : stale) ::unlinkat(::dirfd(dir), name.c_str(), 0);
  ::closedir(dir);
}

}  // namespace tessik::support
