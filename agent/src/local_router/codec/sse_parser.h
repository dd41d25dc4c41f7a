// Cuts an event-stream body into the data payloads of its events, whatever
// the chunk boundaries: lines end at "\n", "\r" or "\r\n" (also when the pair
// is split between chunks), "data" lines of one event are joined with "\n",
// comments and every other field are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec {

class SseParser {
 public:
  // Appends a chunk and adds the payload of every event it completed to
  // `out`, in order. Fails when a line or an event passes its limit.
  std::optional<DecodeError> push(std::string_view bytes, std::vector<std::string>& out);

  // The end of the body ends the last line and the last event.
  std::optional<DecodeError> end(std::vector<std::string>& out);

 private:
  std::optional<DecodeError> consume_line(std::string_view line, std::vector<std::string>& out);
  void dispatch(std::vector<std::string>& out);

  std::string buffer_;           // the start of one unterminated line
  std::size_t scanned_ = 0;      // bytes of buffer_ already searched for a line ending
  std::string data_;             // the data lines of the event under assembly, joined
  bool has_data_ = false;
};

}  // namespace tessik::local_router::codec
