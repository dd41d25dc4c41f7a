// Preparing reply text for speech: what must not be read aloud is removed,
// and a reply is cut into chunks small enough to synthesize quickly and large
// enough to sound natural.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessik::voice {

inline constexpr std::size_t kMaxPieceChars = 240;
inline constexpr std::size_t kMinChunkChars = 24;

// Drops control characters that are not white space and the markdown markers
// "#", "*", "_", "`"; collapses white space.
std::string sanitize_for_speech(std::string_view text);

// Sentences (abbreviations and initials do not end one), long sentences cut
// into pieces of at most 240 characters, pieces gathered into chunks of at
// least 24 characters.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace tessik::voice
