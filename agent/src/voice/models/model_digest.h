// SHA-256 of model files, read from disk in 1 MiB pieces.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessik::voice::models {

// 64 lower-case hexadecimal characters.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Accepts the file when its digest equals `expected`, ignoring ASCII case.
Status verify_sha256(const std::filesystem::path& path, std::string_view expected);

// The check shared by files on disk and files hashed while they arrive.
bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace tessik::voice::models
