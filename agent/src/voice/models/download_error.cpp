/*
 * Builds the errors of model downloads: io_error turns a system error into a sentence and picks
 * the code through is_storage_full, and with_model later puts the model's id in front.
 */
#include "voice/models/download_error.h"

#include <fmt/format.h>

#include <cerrno>

#include "support/files.h"

namespace tessik::voice::models {

std::string_view code_text(DownloadErrorCode code) {
  switch (code) {
    case DownloadErrorCode::ChecksumMismatch:
      return "checksum_mismatch";
    case DownloadErrorCode::DiskFull:
      return "disk_full";
    case DownloadErrorCode::DownloadFailed:
      break;
  }
  return "download_failed";
}

// Consumes the error, so call it on an rvalue: "disk error" for whisper-base becomes
// "whisper-base: disk error".
DownloadError DownloadError::with_model(std::string_view id) && {
  message = fmt::format("{}: {}", id, message);
  return std::move(*this);
}

// ENOSPC is a full file system, EDQUOT a used-up quota.
bool is_storage_full(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

DownloadError io_error(std::string_view context, int error_number) {
  const std::string text = support::system_error_text(error_number);
  return DownloadError{context.empty() ? text : fmt::format("{}: {}", context, text),
                       is_storage_full(error_number) ? DownloadErrorCode::DiskFull : DownloadErrorCode::DownloadFailed};
}

DownloadError io_error(std::string_view context, const std::error_code& error) {
  // Only in these two categories is the value an errno number; elsewhere an equal number could
  // pass for a full disk.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return io_error(context, error.value());
  return DownloadError{fmt::format("{}: {}", context, error.message()), DownloadErrorCode::DownloadFailed};
}

}  // namespace tessik::voice::models
