// Text rules around recognition: which language Whisper is told, and how its
// raw text is cleaned.
#pragma once

#include <string>
#include <string_view>

namespace tessik::voice {

// "en" for English-only models (names ending in ".en"); otherwise the
// language's primary subtag, trimmed and lower-cased; "" (detect) for "auto".
std::string whisper_language(std::string_view stt_model, std::string_view language);

// Drops "(…)" and "[…]" spans (not nested; an unclosed one drops the rest)
// and collapses white space.
std::string clean_transcript(std::string_view text);

}  // namespace tessik::voice
