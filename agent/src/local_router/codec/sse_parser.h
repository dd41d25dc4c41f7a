// Cuts an event-stream body into the data payloads of its events, whatever
// the chunk boundaries: lines end at "\n", "\r" or "\r\n" (also when the pair
// is split between chunks), "data" lines of one event are joined with "\n",
// comments and every other field are ignored.
#pragma once

#include <optional>
#include <string_view>

#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec {

// The payloads of the events one chunk completed, in order, in one buffer
// that is kept from one chunk to the next.
class Payloads {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + start, ends_[i] - start};
  }
  void add(std::string_view payload) {
    bytes_ += payload;
    ends_.push_back(bytes_.size());
  }
  // Empties the list, keeping its memory.
  void clear() {
    bytes_.clear();
    ends_.clear();
  }

 private:
  PooledString bytes_;
  PooledVector<std::size_t> ends_;
};

class SseParser {
 public:
  // Appends a chunk and adds the payload of every event it completed to
  // `out`, in order. Fails when a line or an event passes its limit.
  std::optional<DecodeError> push(std::string_view bytes, Payloads& out);

  // The end of the body ends the last line and the last event.
  std::optional<DecodeError> end(Payloads& out);

 private:
  std::optional<DecodeError> consume_line(std::string_view line, Payloads& out);
  void dispatch(Payloads& out);

  PooledString buffer_;      // the start of one unterminated line
  std::size_t scanned_ = 0;  // bytes of buffer_ already searched for a line ending
  PooledString data_;        // the data lines of the event under assembly, joined
  bool has_data_ = false;
};

}  // namespace tessik::local_router::codec
