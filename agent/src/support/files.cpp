#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/crypto.h"

namespace tessik::support {

namespace {

// Closes a descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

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

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return Error{system_error_text(errno)};
  }
  auto bytes = read_up_to(file.fd, std::string::npos - 1);
  if (!bytes) return std::move(bytes).take_error();
  return std::optional<std::string>{std::move(*bytes)};
}

Status create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{system_error_text(ec.value())};
  return {};
}

std::optional<ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                         const ReplaceOptions& options) {
  const auto folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return ReplaceError{ReplaceStage::NoParent, {}};
  if (options.create_folder) {
    if (auto made = create_folders(folder); !made) return ReplaceError{ReplaceStage::CreateFolder, made.error()};
  }

  std::filesystem::path temp;
  Fd file;
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    temp = folder / (options.temp_prefix + random_alnum(6));
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (file.fd < 0 && errno != EEXIST) break;
  }
  if (file.fd < 0) return ReplaceError{ReplaceStage::CreateTemp, system_error_text(errno)};

  auto abandon = [&](ReplaceStage stage, int err) {
    ::close(file.release());
    ::unlink(temp.c_str());
    return ReplaceError{stage, system_error_text(err)};
  };
  // The umask may have taken bits away; the mode asked for is the mode kept.
  if (::fchmod(file.fd, options.mode) != 0) return abandon(ReplaceStage::CreateTemp, errno);
  if (auto written = write_all(file.fd, bytes); !written) {
    ::close(file.release());
    ::unlink(temp.c_str());
    return ReplaceError{ReplaceStage::Write, written.error()};
  }
  if (::fsync(file.fd) != 0) return abandon(ReplaceStage::Write, errno);
  if (::close(file.release()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ReplaceError{ReplaceStage::Write, system_error_text(err)};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ReplaceError{ReplaceStage::Rename, system_error_text(err)};
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return std::nullopt;
}

}  // namespace tessik::support
