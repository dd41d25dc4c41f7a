/*
 * Builds an installed model folder from a downloaded file in a hidden staging folder and swaps it
 * in with a rename. install_archive clears the old staging and final folders, then build_and_move
 * unpacks the archive or copies the single file, checks the required files, writes the marker and
 * renames. The order matters: data is synced before the marker is written, and the marker before
 * the rename, so a folder under its final name holds checked files. Errors travel up as
 * DownloadError values; the low-level helpers leave the context empty and their caller puts it in
 * front.
 */
#include "voice/models/model_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "support/files.h"
#include "support/unique_fd.h"

namespace tessik::voice::models {

namespace {

namespace fs = std::filesystem;

template <class... Args>
DownloadError install_failed(fmt::format_string<Args...> format, Args&&... args) {
  return DownloadError{fmt::format(format, std::forward<Args>(args)...)};
}

// "{context}: {the error's text}", keeping what kind of failure it was.
DownloadError with_context(std::string_view context, DownloadError error) {
  error.message = fmt::format("{}: {}", context, error.message);
  return error;
}

// Owns the libarchive handle for one pass over an archive and frees it on each way out of the
// extraction, early error returns included.
struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
  std::string error() const {
    // libarchive gives null when it has recorded no error text, and a std::string must not be
    // built from null.
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
  }
};

// The entry's path as names inside the model folder, or no value when the
// entry is to be skipped (a file at the top of the archive).
Result<std::optional<std::vector<std::string>>, DownloadError> relative_names(std::string_view path) {
  // "top/dict/a.txt" gives {"dict", "a.txt"}, and "./top//b" gives {"b"}. An absolute path or a
  // ".." anywhere in the path is an error rather than a skip, so it ends the whole extraction.
  if (path.starts_with('/')) return install_failed("unsafe path in archive: {}", path);
  std::vector<std::string> names;
  std::size_t start = 0;
  // The bound is <= so that a path ending in "/" takes one more round with an empty name, which is
  // dropped, and then leaves through the break.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto name = path.substr(start, end - start);
    if (name == "..") return install_failed("unsafe path in archive: {}", path);
    if (!name.empty() && name != ".") names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The first name is the archive's own top folder, so at least two are needed for something to
  // remain after it is erased.
  if (names.size() < 2) return std::optional<std::vector<std::string>>{};
  names.erase(names.begin());
  return std::optional<std::vector<std::string>>{std::move(names)};
}

// Uses "/" between names because the result is compared as text with the paths in the extract
// list.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '/';
    out += n;
  }
  return out;
}

// Writes the current entry's data to `target`, synced.
Installed write_entry(ArchiveReader& reader, archive_entry* entry, const fs::path& target,
                      const std::string& relative) {
  // O_TRUNC lets a later entry of the same name replace an earlier one completely. O_NOFOLLOW
  // makes the open fail if a link stands at the target, instead of writing through it.
  support::UniqueFd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
  if (!out) return io_error(fmt::format("cannot extract {}", relative), errno);
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(reader.a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated; codes below ARCHIVE_WARN are libarchive's failed and fatal results,
    // after which the data cannot be relied on.
    if (r < ARCHIVE_WARN) return install_failed("cannot extract {}: {}", relative, reader.error());
    // Sparse entries give their offset; holes read back as zeros.
    if (::lseek(out.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
      return io_error(fmt::format("cannot extract {}", relative), errno);
    if (auto w = support::write_all(out.get(), std::string_view(static_cast<const char*>(block), size)); !w)
      return io_error(fmt::format("cannot extract {}", relative), errno);
  }
  // A sparse entry that ends in a hole still gets its full length.
  if (archive_entry_size_is_set(entry) && ::ftruncate(out.get(), static_cast<off_t>(archive_entry_size(entry))) != 0)
    return io_error(fmt::format("cannot extract {}", relative), errno);
  // The contents must reach the disk before the marker vouches for them; otherwise a power cut
  // could leave a marked folder with incomplete files.
  if (::fsync(out.get()) != 0) return io_error(fmt::format("cannot extract {}", relative), errno);
  return {};
}

// Copies in pieces of 1 MiB, so memory use does not grow with the model. Errors carry no context
// here; build_and_move adds "cannot install file".
Installed copy_model_file(const fs::path& from, const fs::path& to) {
  support::UniqueFd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in) return io_error({}, errno);
  support::UniqueFd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
  if (!out) return io_error({}, errno);
  std::string buffer(1024 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return io_error({}, errno);
    }
    if (n == 0) break;
    if (!support::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return io_error({}, errno);
  }
  if (::fsync(out.get()) != 0) return io_error({}, errno);
  return {};
}

// The marker's content is the catalogue digest of the published file. is_installed looks only for
// the marker's presence and does not read it.
Installed write_marker(const fs::path& path, std::string_view digest) {
  support::UniqueFd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
  if (!out) return io_error({}, errno);
  if (!support::write_all(out.get(), digest)) return io_error({}, errno);
  if (::fsync(out.get()) != 0) return io_error({}, errno);
  return {};
}

// Something (a file, a folder, a dangling link) stands at the path.
bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Succeeds when nothing is there. A link at the path is itself removed, while what it points to
// stays untouched.
Installed clear(const fs::path& path) {
  if (!something_at(path)) return {};
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return io_error(fmt::format("cannot clear {}", path.string()), ec);
  return {};
}

// Steps 3 to 6: everything that leaves a staging folder to clean up.
Installed build_and_move(const fs::path& staging, const fs::path& final_folder, const ModelSpec& spec,
                         const fs::path& downloaded_file) {
  // A model that is not an archive is one file, stored under the first required name whatever the
  // download was called.
  if (spec.archive) {
    TESSIK_TRY(extract_tar_bz2(downloaded_file, staging, spec.extract));
  } else if (auto copied = copy_model_file(downloaded_file, staging / spec.required.front()); !copied) {
    return with_context("cannot install file", std::move(copied).take_error());
  }
  // Extraction ends without an error when a listed file never turned up, so this check is what
  // catches it. Links are not followed: a link under a required name does not pass.
  for (const auto& file : spec.required) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(staging / file, ec)))
      return install_failed("archive is missing {}", file);
  }
  if (auto marker = write_marker(staging / ".verified", spec.sha256); !marker)
    return with_context("cannot write marker", std::move(marker).take_error());
  std::error_code ec;
  // Renaming a folder onto a non-empty one fails, so install_archive must have cleared the final
  // folder beforehand.
  fs::rename(staging, final_folder, ec);
  if (ec) return io_error("cannot move into place", ec);
  // The rename itself is made durable with the folder that holds it.
  support::UniqueFd dir{::open(final_folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // By now the model is in place, so failing to open or sync the parent folder does not fail the
  // installation.
  if (dir) (void)::fsync(dir.get());
  return {};
}

}  // namespace

Installed extract_tar_bz2(const fs::path& archive_path, const fs::path& into,
                          const std::vector<std::string_view>& extract) {
  // Declared before the reader so that it is destroyed after it: libarchive reads from this
  // descriptor but does not close it.
  support::UniqueFd in{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in) return io_error("cannot open archive", errno);
  ArchiveReader reader;
  archive_read_support_filter_bzip2(reader.a);
  archive_read_support_format_tar(reader.a);
  if (archive_read_open_fd(reader.a, in.get(), 8192) != ARCHIVE_OK)
    return install_failed("cannot read archive: {}", reader.error());

  std::set<std::string> wanted_written;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return install_failed("cannot read archive entry: {}", reader.error());
    // Only plain files; links (hard or symbolic) and everything else are skipped.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      continue;
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return install_failed("bad archive path: {}", "(undecodable)");
    auto names = TESSIK_TRY(relative_names(raw));
    if (!names) continue;
    const std::string relative = joined(*names);
    // An empty extract list means that every regular file below the top folder is wanted.
    bool listed = extract.empty();
    for (const auto& path : extract) listed = listed || path == relative;
    if (!listed) continue;

    const fs::path target = into / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return io_error(fmt::format("cannot create {}", target.parent_path().string()), ec);
    TESSIK_TRY(write_entry(reader, entry, target, relative));
    if (!extract.empty()) {
      // A set counts a repeated entry once: with two files listed and the first stored twice, the
      // size is still 1 and the search for the second goes on.
      wanted_written.insert(relative);
      // Everything wanted is out: the rest of the archive is never decompressed.
      if (wanted_written.size() == extract.size()) break;
    }
  }
  return {};
}

Installed install_archive(const fs::path& models_dir, const ModelSpec& spec, const fs::path& downloaded_file) {
  const fs::path staging = models_dir / ("." + std::string(spec.id) + ".staging");
  const fs::path final_folder = models_dir / spec.folder;
  // Leftovers of an interrupted attempt must go first, or their files could pass the
  // required-files check as if this archive had supplied them.
  TESSIK_TRY(clear(staging));
  TESSIK_TRY(clear(final_folder));
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return io_error(fmt::format("cannot create {}", staging.string()), ec);
  auto built = build_and_move(staging, final_folder, spec, downloaded_file);
  // After a success the staging folder has already been renamed away. A failed clean-up is
  // ignored, so the caller gets the original error.
  if (!built) fs::remove_all(staging, ec);
  return built;
}

}  // namespace tessik::voice::models
