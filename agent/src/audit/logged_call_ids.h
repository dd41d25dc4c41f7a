// The call ids the end of the audit log holds for one source: what lets the
// runtime know, after a restart, which calls were handled before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tessik::audit {

// How much of the log's end is read back at most: some tens of thousands of
// lines, however long the log has grown.
inline constexpr std::uint64_t kLoggedCallIdBytes = 8 * 1024 * 1024;

// The distinct, non-empty call ids of the lines written by `source` ("cloud",
// "ui") within the last `max_bytes` of the file: the newest `max_ids` of
// them, oldest first, each placed by its newest line. Lines that are not
// valid records are passed over; a missing file holds none. The error is the
// system's text when the file cannot be read.
Result<std::vector<std::string>> logged_call_ids(const std::filesystem::path& path, std::string_view source,
                                                 std::size_t max_ids, std::uint64_t max_bytes = kLoggedCallIdBytes);

}  // namespace tessik::audit
