// Checks on model files made before the speech engine sees them: the engine
// ends the whole process on some malformed files, so a file that is not
// plainly of its kind never reaches it. The messages say what is wrong with
// which file; callers put their own sentence in front.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace tessik::voice::speech {

// A regular, readable file that starts like a serialized ONNX model.
Status check_onnx_file(const std::filesystem::path& path);

// A tokens table: text lines of a token, white space and its number.
Status check_tokens_file(const std::filesystem::path& path);

// The names of an ONNX model's graph inputs, in order, leaving out those
// that are its own weights. Only for small models: a file over 64 MiB is
// refused.
Result<std::vector<std::string>> onnx_graph_inputs(const std::filesystem::path& path);

// A regular, readable file of at least `min_bytes` bytes.
Status check_plain_file(const std::filesystem::path& path, std::uintmax_t min_bytes = 1);

}  // namespace tessik::voice::speech
