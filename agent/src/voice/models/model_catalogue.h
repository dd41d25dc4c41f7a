// The fixed catalogue of downloadable speech models: the voice-activity
// model, five recognition models and the synthesis model, and which three a
// recognition setting needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tessik::voice::models {

struct ModelSpec {
  std::string_view id;      // in messages, progress events and file names
  std::string_view url;     // https address of the published file
  std::string_view sha256;  // expected digest of that file, lower-case hex
  std::string_view folder;  // inside the models folder
  // For an archive: the only files taken from it; empty takes every file.
  std::vector<std::string_view> extract;
  // Files that make the folder count as installed.
  std::vector<std::string_view> required;
  std::uint64_t size = 0;  // exact length of the published file
  bool archive = false;    // tar.bz2 (true) or the model file itself
};

// Whether this build knows the published file's digest: only then can the
// file be fetched, since a file that cannot be checked is never installed.
inline bool has_recorded_digest(const ModelSpec& spec) { return !spec.sha256.empty(); }

const ModelSpec& silero_vad_spec();
const ModelSpec& kokoro_spec();
// All seven records: Silero, Kokoro, then the Whisper models.
const std::vector<ModelSpec>& catalogue();

// The recognition model names, in the order messages list them.
inline constexpr std::array<std::string_view, 5> kSttModelNames = {"base.en", "small.en", "base", "small", "turbo"};

// The Whisper record for an "sttModel" setting (exact, case-sensitive).
// Lookups go to the built-in catalogue unless another is given (tests).
Result<const ModelSpec*> stt_spec(std::string_view stt_model, const std::vector<ModelSpec>& in = catalogue());
// Silero, the Whisper record, Kokoro.
Result<std::array<const ModelSpec*, 3>> required(std::string_view stt_model,
                                                 const std::vector<ModelSpec>& in = catalogue());
// Sum of the catalogue sizes of the required records.
Result<std::uint64_t> total_bytes(std::string_view stt_model, const std::vector<ModelSpec>& in = catalogue());

}  // namespace tessik::voice::models
