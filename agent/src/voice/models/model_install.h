// Turns a downloaded model file into an installed model folder: built in a
// staging folder, checked, marked ".verified" last, then moved into place in
// one rename, so a half-built folder never counts as installed.
#pragma once

#include <filesystem>

#include "support/result.h"
#include "voice/models/download_error.h"
#include "voice/models/model_catalogue.h"

namespace tessik::voice::models {

// What an installation step gives: nothing, or why it failed, disk_full when
// the disk or quota was full.
using Installed = Result<void, DownloadError>;

// Blocking. Removes an installed copy first; on failure the model is not
// installed and the staging folder is gone. The downloaded file is only read.
Installed install_archive(const std::filesystem::path& models_dir, const ModelSpec& spec,
                          const std::filesystem::path& downloaded_file);

// Unpacks a tar.bz2 into `into`, dropping each entry's top-level folder and
// keeping only regular files (and, when `extract` is not empty, only those
// listed). An entry that would land outside `into` ends the unpacking.
Installed extract_tar_bz2(const std::filesystem::path& archive, const std::filesystem::path& into,
                          const std::vector<std::string_view>& extract);

}  // namespace tessik::voice::models
