// A plain JSON form of the neutral model, so that golden fixtures can state
// a parsed request or a finished answer as data.
#pragma once

#include <filesystem>
#include <string>

#include "local_router/codec/json_text.h"
#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec::test {

Json to_json(const ChatRequest& request);
Json to_json(const NeutralResult& result);
Json to_json(const Usage& usage);
Json to_json(const CodecError& error);
Json to_json(const DecodeError& error);
Json to_json(const StreamEvent& event);
Json to_json(const ToolInput& input);

// A call's input holding `value`, as the codecs keep it.
ToolInput input_of(const Json& value);

NeutralResult result_from_json(const Json& value);

// The folder of the codec fixtures.
std::filesystem::path fixture_dir();
std::string read_file(const std::filesystem::path& path);
Json read_json(const std::filesystem::path& path);

// Ids "call_" followed by a 24-digit counter, so that made-up ids are stable.
std::string counting_call_ids_next(int& counter);

}  // namespace tessik::local_router::codec::test
