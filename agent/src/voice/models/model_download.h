// Fetching the speech models that a recognition setting needs, one after the
// other, each checked against its published digest and then installed.
//
// Downloads go over https only, following at most 10 redirects and only to
// https addresses. The body is hashed and written piece by piece; a body that
// goes quiet for the stall limit, ends early or runs past the catalogue size
// fails, and the partial file never counts as a whole one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/async.h"
#include "support/result.h"
#include "voice/models/download_error.h"
#include "voice/models/download_options.h"
#include "voice/models/model_catalogue.h"
#include "voice/models/model_paths.h"

namespace tessik::voice::models {

// The payload of "voice:models".
struct ModelsProgress {
  std::string model;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool done = false;
};

// {"model":…,"downloadedBytes":…,"totalBytes":…,"done":…}, compact.
std::string models_progress_json(const ModelsProgress& progress);

using ProgressSink = std::function<void(const ModelsProgress&)>;

// The file "{id}.download" in the download folder.
std::filesystem::path download_file(const std::filesystem::path& models_dir, const ModelSpec& spec);

// Fetches one model's file into the download folder and checks its length
// and digest; a complete, correct leftover is reused without the network.
support::awaitable<support::Result<std::filesystem::path, DownloadError>> download_verified(
    const std::filesystem::path& models_dir, const ModelSpec& spec, ProgressSink progress, DownloadOptions options);

// Downloads and installs every model that `stt_model` needs and that is not
// installed yet, in required order. Installation runs on `pool`.
support::awaitable<support::Result<void, DownloadError>> install(const std::filesystem::path& models_dir,
                                                                 std::string stt_model, ProgressSink progress,
                                                                 support::BlockingPool& pool, DownloadOptions options);

// The sentence the download command refuses with, before anything is
// fetched, when a model it would have to fetch has no recorded digest: this
// build cannot download it, and it is to be installed by hand. None when
// every missing model can be fetched.
std::optional<std::string> download_refusal(const std::filesystem::path& models_dir,
                                            const std::vector<RequiredModel>& models);

// The body of the download command once the voice runtime is at hand: one
// download at a time through `downloading`; then the refusal above, which
// is only returned; on any other failure `on_error` hears the error (for
// "voice:error") and its message is returned.
support::awaitable<Status> download_models(std::atomic<bool>& downloading, std::filesystem::path models_dir,
                                           std::string stt_model, ProgressSink progress,
                                           std::function<void(const DownloadError&)> on_error,
                                           support::BlockingPool& pool, DownloadOptions options);

}  // namespace tessik::voice::models
