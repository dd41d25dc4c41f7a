// A quick reading of one audit line in the exact form the log writes it,
// for verifying long logs without building a JSON tree for every line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessik::audit {

// What the chain check needs of a line: its sequence number and the hash it
// names as the previous line's ("prev", as written).
struct ChainFields {
  std::uint64_t seq = 0;
  std::string_view prev;
};

// The line's chain fields when it is a valid record written compactly with
// the keys in line order: every value of the right type, every string valid
// JSON and valid UTF-8. Any other line, valid or not, gives no value and is
// left to the record reader, which alone words the errors. So a value here
// always means the reader accepts the line with the same "seq" and "prev".
//
// `known_prev`, when given, is the "prev" the caller expects (a hash in hex:
// nothing in it needs escaping); a line ending in exactly that "prev" is
// taken without scanning the 64 bytes once more.
std::optional<ChainFields> scan_line(std::string_view line, std::string_view known_prev = {});

}  // namespace tessik::audit
