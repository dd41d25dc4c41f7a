// A JSON document read strictly, keeping what the record reader needs to give
// precise messages: the document order of object members (repeated keys
// included) and where each value sits in the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace tessik::support::json {

// Line (from 1) and column (bytes into that line) just after a token; line 0
// means the value did not come from text.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
};

enum class Kind { Null, Bool, Signed, Unsigned, Float, String, Array, Object };

struct Member;

struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;     // Signed: a negative integer
  std::uint64_t unsigned_value = 0;  // Unsigned: a non-negative integer
  double float_value = 0;            // Float: any other number
  std::string text;                  // String
  std::vector<Node> items;           // Array
  std::vector<Member> members;       // Object, document order, repeats kept
  Position start;                    // after the value's first byte
  Position end;                      // after the value's last byte
};

struct Member {
  std::string key;
  Position key_end;
  Node value;
};

// Parses exactly one JSON value (white space around it allowed). Messages read
// like "expected value at line 1 column 7".
Result<Node> parse(std::string_view text);

// The same value without positions; repeated keys cannot occur in `value`.
Node from_value(const nlohmann::json& value);

// The plain value; a repeated key keeps its last value.
nlohmann::json to_value(const Node& node);

// " at line L column C", or nothing when the position is unknown.
std::string position_suffix(Position position);

}  // namespace tessik::support::json
