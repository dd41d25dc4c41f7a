#include "audit/logged_call_ids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "audit/audit_record.h"
#include "audit/verify.h"
#include "support/files.h"
#include "support/json_record.h"

namespace tessik::audit {

Result<std::vector<std::string>> logged_call_ids(const std::filesystem::path& path, std::string_view source,
                                                 std::size_t max_ids, std::uint64_t max_bytes) {
  auto opened = TESSIK_TRY(open_log_for_reading(path));
  if (!opened) return std::vector<std::string>{};
  const int fd = opened->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error{support::system_error_text(errno)};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  if (start > 0 && ::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0)
    return Error{support::system_error_text(errno)};

  // Every line is written compactly with its keys in one order, so the
  // source and the call id always stand together like this; only the lines
  // that match are read as records.
  const std::string marker = fmt::format(R"("source":"{}","callId":")", source);
  std::vector<std::string> in_order;  // one per matching line, oldest first
  LogLines lines(fd, size - start);
  std::string_view line;
  bool first = true;
  while (lines.next(line)) {
    // Reading from inside the file, the first line is likely a part of one.
    if (std::exchange(first, false) && start > 0) continue;
    if (line.find(marker) == std::string_view::npos) continue;
    auto record = support::json::read_text<AuditRecord>(line);
    if (record && record->source == source && !record->call_id.empty()) in_order.push_back(std::move(record->call_id));
  }
  if (lines.error()) return Error{*lines.error()};

  // The newest distinct ids, found from the end, then put oldest first.
  std::vector<std::string> newest;
  std::unordered_set<std::string_view> seen;
  for (auto id = in_order.rbegin(); id != in_order.rend() && newest.size() < max_ids; ++id)
    if (seen.insert(*id).second) newest.push_back(*id);
  std::reverse(newest.begin(), newest.end());
  return newest;
}

}  // namespace tessik::audit
