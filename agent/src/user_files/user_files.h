// The application's own files folder, "Tessik" in the user's Documents
// folder: small text files that conversations produce, grouped in project
// folders ("site/index.html", "site/css/main.css"). Every path is held to a
// strict shape and the folder is never left, neither by ".." nor by a
// symbolic link. It does not depend on the allowed folders and does not pass
// the tool gate: the shape is its guard.
//
// Every operation blocks; callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/documents_folder.h"
#include "support/result.h"

namespace tessik::user_files {

inline constexpr std::size_t kMaxFileBytes = 1'000'000;

// One listed file.
struct UserFileEntry {
  std::string path;  // relative to the files folder, segments joined by "/"
  std::uint64_t size_bytes = 0;

  bool operator==(const UserFileEntry&) const = default;
};

// {"path", "sizeBytes"} in that order.
nlohmann::ordered_json to_json(const UserFileEntry& entry);
nlohmann::ordered_json to_json(const std::vector<UserFileEntry>& entries);

// The files folder: "Tessik" in the user's Documents folder. Only computes
// the path: "cannot find the Documents folder: {}".
Result<std::filesystem::path> store(const platform::EnvironmentLookup& env = platform::process_environment());

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", beginning with a
// letter or digit, without "..".
bool valid_segment(std::string_view text);

// A project folder, up to two more folders and a file name with one of the
// allowed text extensions: the path's segments, or the rule's sentence.
Result<std::vector<std::string>> validate_file_path(std::string_view path);

// Why `UserFiles::resolve` gave no path: a folder on the way is missing and
// none may be made (the sentence "not found", which callers turn into their
// own), or the path is refused, with the sentence to show.
struct ResolveError : Error {
  enum class Kind { NotFound, Refused };
  Kind kind = Kind::Refused;
};

class UserFiles {
 public:
  // `folder` as `store` gives it: neither created nor canonical yet.
  explicit UserFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Creates the folder if needed and returns its canonical path; the folder
  // itself must not be a symbolic link.
  Result<std::filesystem::path> canonical_root() const;

  // The files of the whole folder, or of one project folder (1 to 3
  // segments), sorted by path bytes. Only files whose paths pass the rules,
  // down to three levels below the starting folder. A starting folder that is
  // not there gives an empty list.
  Result<std::vector<UserFileEntry>> list(std::optional<std::string_view> folder) const;

  // The text of the file, at most 1,000,000 bytes of UTF-8.
  Result<std::string> read(std::string_view path) const;

  // Writes 1 to 1,000,000 bytes in one step, making missing folders; the
  // absolute path of the saved file.
  Result<std::filesystem::path> save(std::string_view path, std::string_view content) const;

  // The absolute path of an existing file.
  Result<std::filesystem::path> locate(std::string_view path) const;

  // Checked segments as an absolute path inside the canonical root, walked
  // folder by folder through open folders, never through a link; missing
  // folders are made when `create` is true, else "not found".
  Result<std::filesystem::path, ResolveError> resolve(const std::vector<std::string>& segments, bool create) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tessik::user_files
