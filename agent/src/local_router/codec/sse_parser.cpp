/*
 * Bytes wait in buffer_ until their line ends, and data lines wait in data_ until an empty line
 * ends their event, so both carry over between calls. push finds the lines, consume_line sorts
 * them and dispatch hands a finished event to the caller's list. end comes after the last push and
 * releases what is still held. An error returns before buffer_ is trimmed, so a later push would
 * read consumed lines again.
 */
#include "local_router/codec/sse_parser.h"

#include "local_router/codec/stream_limits.h"
#include "support/text.h"

namespace tessik::local_router::codec {

std::optional<DecodeError> SseParser::push(std::string_view bytes, Payloads& out) {
  buffer_.append(bytes);
  const std::string_view all(buffer_);
  std::size_t line_start = 0;
  std::size_t pos = scanned_;
  bool waiting_for_lf = false;
  while (true) {
    pos = all.find_first_of("\r\n", pos);
    if (pos == std::string_view::npos) break;
    std::size_t next = pos + 1;
    if (all[pos] == '\r') {
      // The "\n" of a "\r\n" pair may come with the next chunk.
      if (next == all.size()) {
        waiting_for_lf = true;
        break;
      }
      if (all[next] == '\n') ++next;
    }
    if (auto e = consume_line(all.substr(line_start, pos - line_start), out)) return e;
    line_start = pos = next;
  }
  const std::size_t pending = (waiting_for_lf ? pos : all.size()) - line_start;
  // Counting the unterminated line too makes the outcome independent of
  // where the chunks happen to be cut.
  if (pending > kMaxStreamLineBytes) return line_too_long();
  buffer_.erase(0, line_start);
  // The next search starts here. "abc" sets 3, so those bytes are not searched twice; "ab\r" sets
  // 2, so the "\r" is looked at again together with the byte that follows it.
  scanned_ = waiting_for_lf ? pos - line_start : buffer_.size();
  return std::nullopt;
}

std::optional<DecodeError> SseParser::end(Payloads& out) {
  std::string_view rest(buffer_);
  if (!rest.empty()) {
    if (rest.back() == '\r') rest.remove_suffix(1);
    if (auto e = consume_line(rest, out)) return e;
  }
  buffer_.clear();
  scanned_ = 0;
  dispatch(out);
  return std::nullopt;
}

std::optional<DecodeError> SseParser::consume_line(std::string_view line, Payloads& out) {
  if (line.size() > kMaxStreamLineBytes) return line_too_long();
  if (line.empty()) {
    dispatch(out);
    return std::nullopt;
  }
  if (line.front() == ':') return std::nullopt;  // a comment
  const std::size_t colon = line.find(':');
  // Without a colon the whole line is the field name, so a bare "data" counts as an empty data
  // line.
  if (line.substr(0, colon) != "data") return std::nullopt;  // event, id, retry and unknown fields
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // The flag, not the length of data_, tells whether a line came before: two empty data lines must
  // give "\n".
  if (has_data_) data_ += '\n';
  has_data_ = true;
  if (support::is_utf8(value)) {
    data_.append(value);
  } else {
    data_ += support::decode_utf8_lossy(value);
  }
  if (data_.size() > kMaxStreamEventBytes) return event_too_large();
  return std::nullopt;
}

void SseParser::dispatch(Payloads& out) {
  if (!has_data_) return;
  out.add(data_);
  data_.clear();
  has_data_ = false;
}

}  // namespace tessik::local_router::codec
