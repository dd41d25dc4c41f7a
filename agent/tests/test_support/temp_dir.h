// A temporary folder that is removed with everything in it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tessik::test {

// Owns one folder on disk for as long as the object lives. Copying is deleted because two owners
// would both remove the same path.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X's in place with the name it chose, so the pattern has to be a
    // writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessik-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken the owner's rights away, and remove_all needs them to list and empty
    // the folder.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Names in a folder, sorted.
  static std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tessik::test
