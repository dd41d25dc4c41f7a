// The file tools: list_directory, read_text_file and write_text_file, and
// what a pending write would do (for its approval card). Every path passes
// the folder policy first, so nothing outside the allowed folders is
// listed, read or written. They are short, bounded operations and run on
// the calling task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// A write_text_file call checked as the tool checks it before it writes:
// its arguments, the content's size (before the path, so an oversized call
// is refused wherever it meant to write) and the folder policy's target.
struct WritePlan {
  std::filesystem::path target;
  std::string content;
};
Result<WritePlan> plan_write(const nlohmann::json& args, const policy::Policy& folders);

// Replaces the file in one step with a complete, owner-only new file:
// "Wrote {} bytes to {}".
Result<std::string> write_text_file(const nlohmann::json& args, const policy::Policy& folders);

// What a pending write_text_file call would do, told before anyone approves
// it: the whole path it writes, whether a file is there now and how big,
// how much it writes, and the tool's own refusal when the call would fail
// its checks (`plan_write`, so the card and the tool agree).
struct WritePreview {
  // The file the call writes: the folder policy's target when it is
  // allowed, else the path as the call gave it; nothing when the arguments
  // do not read.
  std::optional<std::string> path;
  // The bytes of UTF-8 the call writes; nothing when the arguments do not read.
  std::optional<std::uint64_t> content_bytes;
  // The size of the file that the write would replace; nothing when it
  // would create one.
  std::optional<std::uint64_t> replaces_bytes;
  // The sentence the tool would fail with before writing; nothing when it
  // would write.
  std::optional<std::string> refusal;
};

// Blocking (it looks at the file system). Reads nothing but metadata.
WritePreview preview_write(const nlohmann::json& args, const policy::Policy& folders);

// The record the pages read: {"path", "contentBytes", "replacesBytes",
// "refusal"}, each null when absent.
nlohmann::ordered_json to_json(const WritePreview& preview);

}  // namespace tessik::tools::files
