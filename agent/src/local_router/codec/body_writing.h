// What the writers of both formats' upstream bodies share: the list of stop
// sequences, and the members both bodies end with.
#pragma once

#include "local_router/codec/json_out.h"
#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec {

// ["a","b"]
inline void write_string_list(const Texts& texts, PooledString& out) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    append_string(texts[i], out);
  }
  out += ']';
}

// The last members of an upstream body, in ascending key order:
// "temperature", "tool_choice" and "tools" (only with tools), "top_p"; then
// the closing brace. `write_choice` and `write_tools` write the format's own
// forms of the tool choice and the tools.
template <class WriteChoice, class WriteTools>
void write_body_end(const ChatRequest& request, const WriteChoice& write_choice, const WriteTools& write_tools,
                    PooledString& out) {
  if (request.temperature) {
    out += R"(,"temperature":)";
    append_double(*request.temperature, out);
  }
  if (!request.tools.empty()) {
    if (request.tool_choice) {
      out += R"(,"tool_choice":)";
      write_choice(*request.tool_choice, out);
    }
    out += R"(,"tools":)";
    write_tools(request.tools, out);
  }
  if (request.top_p) {
    out += R"(,"top_p":)";
    append_double(*request.top_p, out);
  }
  out += '}';
}

}  // namespace tessik::local_router::codec
