/*
 * Answers what is installed by looking at the disk on each call; nothing is cached. The queries
 * first turn the recognition setting into an ordered list of specs through required(), passing its
 * error on, and then test each spec with is_installed. That one test decides the missing list, the
 * bytes counted and whether resolve hands out paths, so they agree as long as the folder does not
 * change between calls.
 */
#include "voice/models/model_paths.h"

namespace tessik::voice::models {

namespace {

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The bytes of the regular files under `folder`, links not followed; what
// cannot be read counts as nothing.
std::uint64_t folder_bytes(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  // A folder that cannot be opened gives 0, and an error while stepping ends the walk with the
  // total so far. The separate size_ec keeps one unreadable file from stopping it.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    // is_regular_file follows links, so the extra is_symlink test is needed to leave linked files
    // out of the sum.
    if (!it->is_regular_file(size_ec) || it->is_symlink(size_ec)) continue;
    const auto size = it->file_size(size_ec);
    if (!size_ec) total += size;
  }
  return total;
}

}  // namespace

// Links are followed here, so a model folder put together by hand from links to regular files
// counts as installed.
bool is_installed(const std::filesystem::path& models_dir, const ModelSpec& spec) {
  const auto folder = models_dir / spec.folder;
  if (!regular_file(folder / kVerifiedMarker)) return false;
  for (const auto& file : spec.required)
    if (!regular_file(folder / file)) return false;
  return true;
}

Result<std::vector<RequiredModel>> required_models(const std::filesystem::path& models_dir, std::string_view stt_model,
                                                   const std::vector<ModelSpec>& in) {
  const auto specs = TESSIK_TRY(required(stt_model, in));
  std::vector<RequiredModel> out;
  for (const auto* spec : specs)
    out.push_back(RequiredModel{std::string(spec->id), std::string(spec->folder), is_installed(models_dir, *spec),
                                has_recorded_digest(*spec), spec->size});
  return out;
}

Result<std::vector<std::string>> missing(const std::filesystem::path& models_dir, std::string_view stt_model,
                                         const std::vector<ModelSpec>& in) {
  const auto specs = TESSIK_TRY(required(stt_model, in));
  std::vector<std::string> ids;
  for (const auto* spec : specs)
    if (!is_installed(models_dir, *spec)) ids.emplace_back(spec->id);
  return ids;
}

Result<std::uint64_t> installed_bytes(const std::filesystem::path& models_dir, std::string_view stt_model,
                                      const std::vector<ModelSpec>& in) {
  const auto specs = TESSIK_TRY(required(stt_model, in));
  std::uint64_t total = 0;
  for (const auto* spec : specs)
    if (is_installed(models_dir, *spec)) total += folder_bytes(models_dir / spec->folder);
  return total;
}

std::filesystem::path partial_dir(const std::filesystem::path& models_dir) {
  // "…/models/" names the same folder as "…/models".
  const auto folder = models_dir.has_filename() ? models_dir : models_dir.parent_path();
  // "/data/models/" and "/data/models" both give "/data/models.partial". A path such as "." has no
  // usable name, so "models" stands in and the result is "models.partial".
  auto name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") name = "models";
  return folder.parent_path() / (name + ".partial");
}

Result<ModelPaths> ModelPaths::resolve(const std::filesystem::path& models_dir, std::string_view stt_model) {
  const auto specs = TESSIK_TRY(required(stt_model));
  for (const auto* spec : specs)
    if (!is_installed(models_dir, *spec)) return fail("model {} is not downloaded", spec->id);
  ModelPaths paths;
  // Specs are taken by position, so required() must keep giving silero, whisper and kokoro in this
  // order, and whisper's required list must start with encoder, decoder and tokens. Reordering
  // either would hand an engine the wrong files without an error here.
  paths.silero = models_dir / specs[0]->folder / specs[0]->required[0];
  const auto whisper = models_dir / specs[1]->folder;
  paths.whisper = {whisper / specs[1]->required[0], whisper / specs[1]->required[1], whisper / specs[1]->required[2]};
  const auto kokoro = models_dir / specs[2]->folder;
  paths.kokoro = {kokoro / "model.int8.onnx", kokoro / "voices.bin", kokoro / "tokens.txt",
                  kokoro / "espeak-ng-data",  kokoro / "dict",       kokoro / "lexicon-us-en.txt",
                  kokoro / "lexicon-zh.txt"};
  return paths;
}

}  // namespace tessik::voice::models
