// The append-only, hash-chained audit log ("audit.jsonl"): every line carries
// the hash of the line before it and a running sequence number, so changed,
// removed, inserted or reordered lines show when the file is verified.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "audit/audit_record.h"
#include "audit/audit_status.h"
#include "support/result.h"

namespace tessik::audit {

// The log's file name in the configuration folder.
inline constexpr std::string_view kAuditFileName = "audit.jsonl";

// How many of the latest records stay in memory for the pages.
inline constexpr std::size_t kRecentRecords = 200;

// Thread-safe: every operation takes the log's one mutex, `status` only for
// a moment before it reads the file. No file handle is held between
// appends. Nothing guards the file against other processes.
class AuditLog final {
 public:
  // Creates the folder if needed, reads the file (a missing file is empty and
  // is not created), and ends a torn last line with a line feed so the next
  // record starts on a line of its own. A broken chain does not stop opening,
  // even at the first line (a record torn by a crash during the very first
  // write, or bytes that were never a record): the new records chain onto
  // whatever the last line is, and `status` reports the break. A symbolic
  // link at the log's name, or anything else that is not a regular file,
  // stops opening: the log is never read or written through a link.
  static Result<AuditLog> open(const std::filesystem::path& path);

  AuditLog(AuditLog&&) noexcept;
  AuditLog& operator=(AuditLog&&) noexcept;
  ~AuditLog();

  // Gives the entry the next sequence number and the current head, writes
  // it as one line and syncs it. A failed append leaves the file as it was
  // (a partly written line is cut off again) and the next append reuses the
  // sequence number; the error is also kept for `status`.
  Status append(const AuditEntry& entry);

  // The latest records, oldest first, at most kRecentRecords.
  std::vector<AuditRecord> recent() const;

  // Verifies the file as it is on disk now, and checks it still ends with
  // the lines this log counts and the head it last wrote, so a log that was
  // shortened, deleted or had its last line edited is never "verified". The
  // file is read without the lock: appends made meanwhile go on, and are
  // left for the next verification.
  AuditStatus status() const;

  // Several entries as consecutive lines, in one write and one sync: all of
  // them, or none when the write fails (the file is cut back as for one).
  Status append_batch(std::span<const AuditEntry> entries);

  const std::filesystem::path& path() const;

 private:
  // Writes `count` records made by `make(i, seq, prev)` as one batch.
  template <class MakeRecord>
  Status append_records(std::size_t count, MakeRecord make);

  struct State;
  explicit AuditLog(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tessik::audit
