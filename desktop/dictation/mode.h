// A dictation's mode: dictate (the words are typed) or command (the words
// are an instruction that rewrites the selected text).
#pragma once

#include <string_view>

#include "support/json_record.h"

namespace tessik::desktop::dictation {

enum class Mode { Dictate, Command };

// "dictate" or "command".
std::string_view text(Mode mode);

// Reads "dictate" or "command", or an object whose one key is one of them
// with the value null.
support::json::Check json_read(const support::json::Node& node, Mode& out);

}  // namespace tessik::desktop::dictation
