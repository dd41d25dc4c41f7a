// The file tools: list_directory, read_text_file and write_text_file. Every
// path passes the folder policy first, so nothing outside the allowed
// folders is listed, read or written. They are short, bounded operations and
// run on the calling task.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "policy/folder_policy.h"
#include "support/json_record.h"
#include "support/result.h"

namespace tessik::tools::files {

// Names shown by list_directory.
inline constexpr std::size_t kMaxListedEntries = 500;
// Bytes of a file read, and of content written.
inline constexpr std::size_t kMaxFileBytes = 1'000'000;

struct PathArgs {
  std::string path;
};
inline auto json_schema(support::json::Tag<PathArgs>) {
  return support::json::record<PathArgs>("PathArgs", {.array_form = true},
                                         support::json::field("path", &PathArgs::path));
}

struct WriteArgs {
  std::string path;
  std::string content;
};
inline auto json_schema(support::json::Tag<WriteArgs>) {
  namespace json = support::json;
  return json::record<WriteArgs>("WriteArgs", {.array_form = true}, json::field("path", &WriteArgs::path),
                                 json::field("content", &WriteArgs::content));
}

// The folder's entries sorted by their bytes, folders marked with "/", at
// most 500 and then "… and {} more"; "(empty folder)" when there is none.
Result<std::string> list_directory(const nlohmann::json& args, const policy::Policy& folders);

// The whole text of a UTF-8 file of at most 1,000,000 bytes, unchanged.
Result<std::string> read_text_file(const nlohmann::json& args, const policy::Policy& folders);

// Replaces the file in one step with a complete, owner-only new file:
// "Wrote {} bytes to {}".
Result<std::string> write_text_file(const nlohmann::json& args, const policy::Policy& folders);

}  // namespace tessik::tools::files
