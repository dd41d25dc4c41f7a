/*
 * Joins the prefixes in use and the former ones into one list, so a single pass over the folder
 * clears the leftovers of both.
 */
#include "support/config_files.h"

#include <iterator>
#include <vector>

#include "support/files.h"

namespace tessik::support {

void remove_stale_config_temp_files(const std::filesystem::path& folder) {
  std::vector<std::string_view> prefixes;
  for (const auto& writer : kConfigFileWriters) prefixes.push_back(writer.temp_prefix);
  prefixes.insert(prefixes.end(), std::begin(kFormerConfigTempPrefixes), std::end(kFormerConfigTempPrefixes));
  remove_stale_temp_files(folder, prefixes);
}

}  // namespace tessik::support
