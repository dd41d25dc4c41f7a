// Writes tar.bz2 archives for the installation tests, with whatever paths,
// links and folders a test asks for.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessik::test::model_archive {

// One archive member. Data is written only for files, and the link target is used only for the two
// link types. Since File is the default, {"a/b.txt", "x"} makes a plain file.
struct Entry {
  enum class Type { File, Folder, Symlink, Hardlink };
  std::string path{};
  std::string data{};
  Type type = Type::File;
  std::string link{};  // Symlink, Hardlink
};

// Writes the entries in the order given and repeats duplicate paths, without sorting or adding
// parent folders.
inline void write_tar_bz2(const std::filesystem::path& file, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  // The filter and the format must be chosen before the archive is opened.
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.type) {
      case Entry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header comes before the data and states its length, so the size must be set
        // before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        // Folders need the execute bits to be entered, which the 0644 set above lacks.
        archive_entry_set_perm(entry, 0755);
        break;
      case Entry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case Entry::Type::Hardlink:
        // A hard link is a regular entry that names its target and carries no data, hence the size
        // of 0.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        archive_entry_set_size(entry, 0);
        break;
    }
    archive_write_header(a, entry);
    if (e.type == Entry::Type::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the compressor; freeing then releases the
  // handle.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace tessik::test::model_archive
