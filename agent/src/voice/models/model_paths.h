// The models folder: which models are installed, and the file paths each
// engine is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "voice/models/model_catalogue.h"

namespace tessik::voice::models {

// The name of the marker that a finished installation writes last.
inline constexpr std::string_view kVerifiedMarker = ".verified";

struct WhisperPaths {
  std::filesystem::path encoder;
  std::filesystem::path decoder;
  std::filesystem::path tokens;
};

struct KokoroPaths {
  std::filesystem::path model;
  std::filesystem::path voices;
  std::filesystem::path tokens;
  std::filesystem::path espeak_data;  // folder
  std::filesystem::path dict;         // folder
  std::filesystem::path lexicon_us_en;
  std::filesystem::path lexicon_zh;
};

// One model that a recognition setting needs, as the pages are told of it.
struct RequiredModel {
  std::string id;
  std::string folder;  // inside the models folder
  bool installed = false;
  // This build records the published file's digest, so it can fetch and
  // check the file; without one the model can only be installed by hand.
  bool can_download = false;
  std::uint64_t bytes = 0;  // the published file's length
};

struct ModelPaths {
  std::filesystem::path silero;
  WhisperPaths whisper;
  KokoroPaths kokoro;

  // The paths for one "sttModel"; fails with "model {} is not downloaded"
  // for the first required model that is not installed.
  static Result<ModelPaths> resolve(const std::filesystem::path& models_dir, std::string_view stt_model);
};

// Marker and every required file present as regular files. Nothing is hashed.
bool is_installed(const std::filesystem::path& models_dir, const ModelSpec& spec);
// The required models of `stt_model`, in required order.
Result<std::vector<RequiredModel>> required_models(const std::filesystem::path& models_dir, std::string_view stt_model,
                                                   const std::vector<ModelSpec>& in = catalogue());
// Ids of the required models not installed, in required order.
Result<std::vector<std::string>> missing(const std::filesystem::path& models_dir, std::string_view stt_model,
                                         const std::vector<ModelSpec>& in = catalogue());
// Sizes on disk of the required models that are installed: what their
// folders hold, whichever files were put there (a model installed by hand
// need not be the published file).
Result<std::uint64_t> installed_bytes(const std::filesystem::path& models_dir, std::string_view stt_model,
                                      const std::vector<ModelSpec>& in = catalogue());
// Where downloads are kept while they arrive: beside the models folder,
// named after it with ".partial" appended.
std::filesystem::path partial_dir(const std::filesystem::path& models_dir);

}  // namespace tessik::voice::models
