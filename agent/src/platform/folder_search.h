// Finding files by words, in place of a desktop search index: a walk of one
// folder that matches each entry's name and, for small text files, its
// contents. The walk is bounded in the entries it looks at and the bytes it
// reads, and stops as soon as it is told to, so it can stand in for an index
// query inside a tool call.
//
// Entries whose names begin with "." are neither matched nor entered (as an
// index leaves hidden folders out), and symbolic links are never followed, so
// the walk stays inside the folder it was given.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::platform {

// What a query asks for: every term must appear, ignoring case, in the
// entry's name or in its text.
struct SearchQuery {
  std::vector<std::string> terms;  // lower case

  // Words separated by white space; a phrase in double quotation marks is one
  // term.
  static SearchQuery parse(std::string_view text);
};

// Shared by every folder of one search, and with whoever may stop it.
struct SearchBudget {
  std::size_t entries_left = 100'000;
  std::size_t content_bytes_left = 64 * 1024 * 1024;
  // Files larger than this are matched by their names only.
  std::size_t max_file_bytes = 1'000'000;
  std::atomic<bool> stop{false};
};

// Calls `found` with each matching path under `folder` (the folder itself is
// not a result), nearer entries first and names in byte order within a
// folder, until `found` returns false, the budget is spent or `stop` is set.
// Folders that cannot be read are passed over.
void search_folder(const std::filesystem::path& folder, const SearchQuery& query, SearchBudget& budget,
                   const std::function<bool(const std::filesystem::path&)>& found);

}  // namespace tessik::platform
