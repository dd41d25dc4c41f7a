/*
 * Turns the path that a failed start-up step was opening into advice, by looking at what stands on
 * disk when it is called. The checks go from the folder to the entry at the file's name, and the
 * first obstacle found decides the wording. The dialog's notice puts that advice below the error
 * text.
 */
#include "desktop/startup/setup_notice.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/context/app_config.h"

namespace tessik::desktop::startup {

namespace {

namespace fs = std::filesystem;

std::string then_start_again() { return fmt::format("then start {} again", context::kProductName); }

// Whether this process may do `mode` to `path`, asked as the process opens
// files (its effective user and privileges), not as its real user.
bool may(const fs::path& path, int mode) { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

}  // namespace

std::string setup_failure_advice(const std::optional<fs::path>& file) {
  if (!file) return {};
  const std::string product(context::kProductName);
  const fs::path folder = file->parent_path();
  struct stat info {};
  // stat follows links, so a folder reached through a symbolic link passes; a missing folder, or a
  // plain file in its place, ends here.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return fmt::format(
        "{} keeps its settings in the folder {}, which cannot be made there. Move whatever stands in its way "
        "elsewhere, {}.",
        product, folder.string(), then_start_again());
  // Has to come before the look at the file: without search permission on the folder, lstat would
  // fail and the last, general advice would be given.
  if (!may(folder, R_OK | W_OK | X_OK))
    return fmt::format("{} may not read and write the folder {}. Give your user read and write access to it, {}.",
                       product, folder.string(), then_start_again());
  // lstat examines a link itself, so a link whose target is missing is still reported as a link.
  // When nothing stands at the name, the checks inside are skipped.
  if (::lstat(file->c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode))
      return fmt::format(
          "A symbolic link stands at {}, where {} keeps a file of its own. Move the link elsewhere, {}: a new "
          "file is begun in its place.",
          file->string(), product, then_start_again());
    if (!S_ISREG(info.st_mode))
      return fmt::format(
          "Something other than a file stands at {}. Move it elsewhere, {}: a new file is begun in "
          "its place.",
          file->string(), then_start_again());
    if (!may(*file, R_OK | W_OK))
      return fmt::format("{} may not read and write {}. Give your user read and write access to it, {}.", product,
                         file->string(), then_start_again());
  }
  // Reached when the file is readable and writable, which leaves its content as the likely cause,
  // and also when lstat failed.
  return fmt::format("Correct {} or move it elsewhere, {}.", file->string(), then_start_again());
}

platform::Notice setup_failure_notice(const std::optional<fs::path>& file, std::string_view error) {
  const std::string product(context::kProductName);
  platform::Notice notice{.title = fmt::format("{} cannot start", product), .text = {}, .detail = std::string(error)};
  if (!file) {
    notice.text = fmt::format("{} could not start.", product);
    return notice;
  }
  notice.text = fmt::format("{} could not open {}.", product, file->string());
  notice.detail += "\n\n" + setup_failure_advice(file);
  return notice;
}

}  // namespace tessik::desktop::startup
