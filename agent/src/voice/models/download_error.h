// How a model download or installation failed, as the user is told: one
// sentence, and a code the pages can act on.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tessik::voice::models {

enum class DownloadErrorCode { DownloadFailed, ChecksumMismatch, DiskFull };

// "download_failed", "checksum_mismatch", "disk_full".
std::string_view code_text(DownloadErrorCode code);

struct DownloadError {
  std::string message;
  DownloadErrorCode code = DownloadErrorCode::DownloadFailed;

  // The same error with "{id}: " in front of its message.
  DownloadError with_model(std::string_view id) &&;
};

// "{context}: {system text}" (the system's text alone without a context),
// disk_full when the disk or quota is full.
DownloadError io_error(std::string_view context, int error_number);
DownloadError io_error(std::string_view context, const std::error_code& error);

// True when the error number says the storage is full.
bool is_storage_full(int error_number);

}  // namespace tessik::voice::models
