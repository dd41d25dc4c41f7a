#include "audit/audit_log.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "audit/verify.h"
#include "support/crypto.h"
#include "support/files.h"
#include "support/json_record.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::audit {

namespace {

constexpr std::size_t kCallIdChars = 128;
constexpr std::size_t kToolChars = 60;
constexpr std::size_t kDetailChars = 200;

// Texts come from many callers; a line must stay valid UTF-8 and within its
// limits, and the ring must hold exactly what the file holds.
std::string clean(std::string_view text, std::size_t max_chars = std::string::npos) {
  std::string valid = support::is_utf8(text) ? std::string(text) : support::decode_utf8_lossy(text);
  if (max_chars == std::string::npos) return valid;
  return std::string(support::take_chars(valid, max_chars));
}

// Appends one whole line and syncs it, or leaves the file at its old length.
// The log is a regular file at its own name: never a link's target, which
// would take the records.
Status append_line(const std::filesystem::path& path, std::string_view line) {
  auto file = TESSIK_TRY(support::open_regular_file_for_appending(path, 0666));
  struct stat before {};
  if (::fstat(file.get(), &before) != 0) return Error{support::system_error_text(errno)};
  auto written = support::write_all(file.get(), line);
  if (written && ::fsync(file.get()) != 0) written = Error{support::system_error_text(errno)};
  if (!written) {
    // A half line would break the chain for every later line: cut it off.
    (void)::ftruncate(file.get(), before.st_size);
  }
  return written;
}

// The texts of a record are cut to their limits, but the few that have none
// could still make a line that reading would take for a torn one.
Status within_line_limit(std::size_t bytes) {
  if (bytes <= kMaxLineBytes) return {};
  return fail("the record takes {} bytes, more than the {} of a line", bytes, kMaxLineBytes);
}

}  // namespace

struct AuditLog::State {
  std::filesystem::path path;
  mutable std::mutex mutex;
  std::string head = std::string(kZeroHash);
  std::uint64_t count = 0;
  std::deque<AuditRecord> ring;
  std::optional<std::string> last_write_error;
};

AuditLog::AuditLog(std::unique_ptr<State> state) : state_(std::move(state)) {}
AuditLog::AuditLog(AuditLog&&) noexcept = default;
AuditLog& AuditLog::operator=(AuditLog&&) noexcept = default;
AuditLog::~AuditLog() = default;

const std::filesystem::path& AuditLog::path() const { return state_->path; }

Result<AuditLog> AuditLog::open(const std::filesystem::path& path) {
  if (const auto folder = path.parent_path(); !folder.empty()) {
    if (auto made = support::create_folders(folder); !made) return fail("cannot create audit folder: {}", made.error());
  }
  auto opened = open_log_for_reading(path);
  if (!opened) return fail("cannot read the audit log: {}", opened.error());

  auto state = std::make_unique<State>();
  state->path = path;
  bool torn = false;
  if (*opened) {
    // Read in pieces, keeping only the latest lines, in strings used again:
    // a long log costs neither its size in memory nor a string per line. A
    // line over the limit is kept as its hash alone, in case it is the last.
    std::vector<std::string> latest(kRecentRecords);
    std::size_t slot = 0;  // where the next line goes
    std::optional<std::string> last_long_hash;
    LogLines lines((*opened)->get());
    std::string_view line;
    while (lines.next(line)) {
      ++state->count;
      if (lines.too_long()) {
        latest[slot].clear();  // no record to show
        last_long_hash = lines.hash_long_line();
      } else {
        latest[slot].assign(line);
        last_long_hash.reset();
      }
      slot = (slot + 1) % kRecentRecords;
    }
    if (lines.error()) return fail("cannot read the audit log: {}", *lines.error());
    if (state->count > 0) {
      // A crash during a write can leave the last line without its line
      // feed; ending it keeps the next record on a line of its own. The line
      // is read as it will be once ended, so the head matches what
      // verification sees.
      std::string& last = latest[(slot + kRecentRecords - 1) % kRecentRecords];
      torn = !lines.last_line_ended();
      if (torn && !last.empty() && last.back() == '\r') last.pop_back();
      state->head = last_long_hash ? std::move(*last_long_hash) : line_hash(last);
    }
    const std::size_t kept = std::min<std::uint64_t>(state->count, kRecentRecords);
    for (std::size_t i = 0; i < kept; ++i) {
      // Lines that do not parse are still counted, but cannot be shown.
      const auto& text = latest[(slot + kRecentRecords - kept + i) % kRecentRecords];
      if (auto record = support::json::read_text<AuditRecord>(text)) state->ring.push_back(std::move(*record));
    }
  }

  if (torn) {
    auto file = support::open_regular_file_for_appending(path, std::nullopt);
    Status repaired = file ? support::write_all(file->get(), "\n") : Status(std::move(file).take_error());
    if (file && repaired && ::fsync(file->get()) != 0) repaired = Error{support::system_error_text(errno)};
    if (!repaired) return fail("cannot repair the audit log: {}", repaired.error());
  }
  return AuditLog(std::move(state));
}

namespace {

// The record an entry becomes at this place in the chain, its texts cleaned.
AuditRecord record_of(const AuditEntry& entry, std::uint64_t seq, std::string prev) {
  return AuditRecord{
      .seq = seq,
      .at_ms = entry.at_ms,
      .phase = entry.phase,
      .source = clean(entry.source),
      .call_id = clean(entry.call_id, kCallIdChars),
      .tool = clean(entry.tool, kToolChars),
      .risk = clean(entry.risk),
      .ok = entry.ok,
      .detail = clean(entry.detail, kDetailChars),
      .args_sha256 = clean(entry.args_sha256),
      .prev = std::move(prev),
  };
}

}  // namespace

Status AuditLog::append(const AuditEntry& entry) {
  std::lock_guard lock(state_->mutex);
  const AuditRecord record = record_of(entry, state_->count, state_->head);
  const std::string line = to_line(record);
  auto written = within_line_limit(line.size());
  if (written) written = append_line(state_->path, line + '\n');
  if (!written) {
    state_->last_write_error = "cannot write the audit log: " + written.error();
    return Error{*state_->last_write_error};
  }
  state_->last_write_error.reset();
  state_->head = line_hash(line);
  ++state_->count;
  state_->ring.push_back(std::move(record));
  while (state_->ring.size() > kRecentRecords) state_->ring.pop_front();
  return {};
}

std::vector<AuditRecord> AuditLog::recent() const {
  std::lock_guard lock(state_->mutex);
  return {state_->ring.begin(), state_->ring.end()};
}

AuditStatus AuditLog::status() const {
  AuditStatus status;
  std::uint64_t written = 0;
  {
    std::lock_guard lock(state_->mutex);
    status = AuditStatus{.entries = state_->count,
                         .verified = false,
                         .tamper = std::nullopt,
                         .last_write_error = state_->last_write_error,
                         .head_sha256 = state_->head};
    // What the file holds now is what is verified: appends go on meanwhile
    // instead of waiting for the whole file to be read, and the lines they
    // add lie past this size.
    struct stat info {};
    if (::lstat(state_->path.c_str(), &info) == 0)
      written = static_cast<std::uint64_t>(info.st_size);
    else if (errno != ENOENT)
      written = std::numeric_limits<std::uint64_t>::max();  // the reading reports why
  }
  auto verification = verify_file(state_->path, written);
  if (auto* tamper = std::get_if<AuditTamper>(&verification)) {
    status.tamper = std::move(*tamper);
    return status;
  }
  // An intact chain may still not be the log this program wrote: its end
  // must be where the last append left it.
  const auto& chain = std::get<VerifiedChain>(verification);
  if (chain.lines < status.entries) {
    status.tamper = AuditTamper{
        chain.lines + 1, fmt::format("the file holds {} of the {} lines written; lines were removed or the file was "
                                     "replaced or deleted",
                                     chain.lines, status.entries)};
  } else if (chain.lines > status.entries) {
    status.tamper =
        AuditTamper{status.entries + 1, fmt::format("the file holds {} lines where {} were written; lines were added "
                                                    "by another program",
                                                    chain.lines, status.entries)};
  } else if (chain.head_sha256 != status.head_sha256) {
    status.tamper = AuditTamper{chain.lines, "the last line is not the one written; it was changed or replaced"};
  } else {
    status.verified = true;
  }
  return status;
}

// Batches: one write and one sync for many lines.
template <class MakeRecord>
Status AuditLog::append_records(std::size_t count, MakeRecord make) {
  if (count == 0) return {};
  std::lock_guard lock(state_->mutex);
  // The chain runs through the batch: each line names the one before it.
  std::vector<AuditRecord> records;
  records.reserve(count);
  std::string text;
  std::string head = state_->head;
  support::Sha256Stream hash;
  Status written;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(make(i, state_->count + i, std::move(head)));
    const std::size_t start = text.size();
    write_line(records.back(), text);
    if (written) written = within_line_limit(text.size() - start);
    // What line_hash gives for the line.
    hash.update(std::string_view(text).substr(start));
    head = hash.finish_hex();
    text += '\n';
  }
  if (written) written = append_line(state_->path, text);
  if (!written) {
    state_->last_write_error = "cannot write the audit log: " + written.error();
    return Error{*state_->last_write_error};
  }
  state_->last_write_error.reset();
  state_->head = std::move(head);
  state_->count += count;
  // Only the newest records stay in memory.
  const std::size_t kept = std::min(count, kRecentRecords);
  for (std::size_t i = count - kept; i < count; ++i) state_->ring.push_back(std::move(records[i]));
  while (state_->ring.size() > kRecentRecords) state_->ring.pop_front();
  return {};
}

Status AuditLog::append_batch(std::span<const AuditEntry> entries) {
  return append_records(entries.size(), [&](std::size_t i, std::uint64_t seq, std::string prev) {
    return record_of(entries[i], seq, std::move(prev));
  });
}

}  // namespace tessik::audit
