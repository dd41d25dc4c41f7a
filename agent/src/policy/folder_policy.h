// Confines the file tools to the folders the user allowed. Every refusal is a
// sentence the tool returns unchanged.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tessik::policy {

class Policy {
 public:
  // Resolves each folder to its canonical path (symbolic links followed); the
  // first one that is missing, unreadable or not a directory is refused. An
  // empty list allows nothing.
  static Result<Policy> create(const std::vector<std::filesystem::path>& folders);

  // The canonical allowed folders, in the order given (duplicates kept).
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

  // The canonical path of an existing item inside an allowed folder.
  Result<std::filesystem::path> resolve_existing(std::string_view path) const;

  // Where a file may be written: the canonical parent (inside an allowed
  // folder) joined with the last component, which must not be a folder or a
  // symbolic link.
  Result<std::filesystem::path> resolve_for_write(std::string_view path) const;

  // True when `canonical` is an allowed folder or lies under one, compared
  // component by component ("Docs2" is not under "Docs").
  bool allows(const std::filesystem::path& canonical) const;

 private:
  explicit Policy(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}
  std::vector<std::filesystem::path> folders_;
};

// An absolute path without NUL bytes or ".." components, returned unchanged.
Result<std::filesystem::path> require_absolute(std::string_view path);

// True when `path` equals `folder` or lies under it, component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tessik::policy
