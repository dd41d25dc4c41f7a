/*
 * Turns JSON text into a tree of Nodes that remember where they stood, and converts between that
 * tree and the JSON library's own values. For text, the library's SAX parser pulls bytes through a
 * counting iterator and calls a handler for each token. The iterator and the handler share one
 * pointer to the end of the bytes read, from which the handler works out lines and columns.
 * Finished values are attached to the innermost open container, and the last one becomes the root.
 * Syntax errors are reworded and carry a position; converted library values have none.
 */
#include "support/json_tree.h"

#include <iterator>

namespace tessik::support::json {

namespace {

// A finished tree is walked recursively, for instance by to_value, so this also bounds that
// recursion for parsed text.
constexpr std::size_t kMaxDepth = 128;

// Feeds the parser byte by byte and publishes how far it has read, so the
// handler knows where each token ends.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // Shared by all copies of the iterator, so the count holds however the parser copies it.
  // Advancing writes through it, so it must not be null.
  const char** high = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    *high = at;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
  bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

// Turns byte offsets into line and column; offsets only grow while parsing,
// so the scan never goes back.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}

  Position at(std::size_t offset) {
    if (offset > text_.size()) offset = text_.size();
    if (offset < scanned_) reset();
    for (; scanned_ < offset; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return Position{line_, static_cast<std::uint32_t>(offset - line_start_)};
  }

 private:
  void reset() {
    scanned_ = 0;
    line_ = 1;
    line_start_ = 0;
  }
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Maps the parser's message to the wording our users see.
std::string describe_syntax_error(const std::string& what, bool at_end) {
  // The first fragment found decides, so the order matters: `while parsing object` is also part of
  // the messages about object keys and separators, which must be tested before it. The fragments
  // are the library's own wording, so a change there silently changes which case is chosen.
  auto has = [&](std::string_view needle) { return what.find(needle) != std::string::npos; };
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("unexpected end of input")) {
    if (has("while parsing object")) return "EOF while parsing an object";
    if (has("while parsing array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("surrogate U+D800")) return "lone leading surrogate in hex escape";
  if (has("surrogate U+DC00")) return "invalid unicode code point";
  if (has("must be followed by 4 hex digits")) return "invalid escape";
  if (has("forbidden character after backslash")) return "invalid escape";
  if (has("invalid number")) return "invalid number";
  if (has("expected end of input")) return "trailing characters";
  if (has("object separator")) return "expected `:`";
  // In `{"a":1,}` the parser wants a key after the comma and meets `}`, hence the trailing comma.
  if (has("while parsing object key")) return has("unexpected '}'") ? "trailing comma" : "key must be a string";
  if (has("while parsing object")) return "expected `,` or `}`";
  if (has("while parsing array")) return "expected `,` or `]`";
  if (at_end) return "EOF while parsing a value";
  if (has("invalid literal")) return "expected value";
  return "expected value";
}

// The parser's event handler. The stack holds the containers still open, outermost first; a scalar
// is placed as soon as it is read, a container only when it closes. The handler views the text and
// the shared pointer without owning them, so both must outlive it.
class TreeBuilder {
 public:
  using json_t = nlohmann::json;

  TreeBuilder(std::string_view text, const char** high) : text_(text), high_(high), lines_(text) {}

  bool null() { return leaf(Node{}, false); }
  bool boolean(bool value) {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = value;
    return leaf(std::move(n), false);
  }
  bool number_integer(json_t::number_integer_t value) {
    Node n;
    // Signed is kept for values below zero, so read_integer need only test the lower bound of a
    // Signed node. `-0` arrives here as 0 and becomes Unsigned.
    if (value < 0) {
      n.kind = Kind::Signed;
      n.signed_value = value;
    } else {
      n.kind = Kind::Unsigned;
      n.unsigned_value = static_cast<std::uint64_t>(value);
    }
    return leaf(std::move(n), true);
  }
  bool number_unsigned(json_t::number_unsigned_t value) {
    Node n;
    n.kind = Kind::Unsigned;
    n.unsigned_value = value;
    return leaf(std::move(n), true);
  }
  // The library also sends integers here that do not fit 64 bits, as doubles.
  bool number_float(json_t::number_float_t value, const std::string&) {
    Node n;
    n.kind = Kind::Float;
    n.float_value = value;
    return leaf(std::move(n), true);
  }
  bool string(std::string& value) {
    Node n;
    n.kind = Kind::String;
    n.text = std::move(value);
    return leaf(std::move(n), false);
  }
  bool binary(json_t::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  // The key waits here until its value is complete; its end is noted now, while the last byte read
  // is the closing quotation mark.
  bool key(std::string& key) {
    pending_key_ = std::move(key);
    pending_key_end_ = here();
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The library counts the end of the text as one more byte read. For `[1` the size is 2 and the
    // position 3, so the error is shown at column 2.
    const bool at_end = position > text_.size();
    const std::string what = ex.what();
    error_ = describe_syntax_error(what, at_end) +
             position_suffix(lines_.at(at_end ? text_.size() : position));
    return false;
  }

  // Call it once, after parsing, since it moves the root out. A recorded message goes before any
  // tree built so far.
  Result<Node> finish(bool parsed) {
    if (!parsed || !error_.empty()) {
      if (error_.empty()) error_ = "recursion limit exceeded" + position_suffix(here());
      return Error{error_};
    }
    return std::move(root_);
  }

 private:
  Position here() { return lines_.at(static_cast<std::size_t>(*high_ - text_.data())); }

  // In `12,` three bytes have been read; the comma is taken back and the number ends at column 2.
  // For `12` alone nothing is taken back.
  Position number_end() {
    const char* end = *high_;
    // The lexer reads one byte past a number unless the text ended there.
    if (end > text_.data() && !is_number_byte(end[-1])) --end;
    return lines_.at(static_cast<std::size_t>(end - text_.data()));
  }

  bool leaf(Node node, bool number) {
    node.end = number ? number_end() : here();
    node.start = node.end;
    place(std::move(node));
    return true;
  }

  bool open(Kind kind) {
    // Tested before the push: 128 nested containers are accepted and the 129th is refused. The
    // message is set here because the parser does not call parse_error when a handler returns
    // false.
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded" + position_suffix(here());
      return false;
    }
    Node n;
    n.kind = kind;
    n.start = here();
    // The container's own key moves into its frame, because keys inside the container will
    // overwrite the pending one.
    stack_.push_back(Frame{std::move(n), std::move(pending_key_), pending_key_end_});
    return true;
  }

  // The frame is popped first so that place finds the parent on top, and the key is restored
  // before place uses it. In `{"a":[1]}`, `a` waits in the array's frame while 1 is added, then
  // names the array in the object. The parser pairs each end with a start, so the stack is not
  // empty here.
  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    frame.node.end = here();
    pending_key_ = std::move(frame.key);
    pending_key_end_ = frame.key_end;
    place(std::move(frame.node));
    return true;
  }

  void place(Node node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Node& parent = stack_.back().node;
    if (parent.kind == Kind::Array) {
      parent.items.push_back(std::move(node));
    } else {
      // Repeated keys are all kept, in text order; read_record depends on this to report a
      // duplicate field.
      parent.members.push_back(Member{std::move(pending_key_), pending_key_end_, std::move(node)});
    }
  }

  struct Frame {
    Node node;
    std::string key;  // the key this container is the value of, if any
    Position key_end;
  };

  std::string_view text_;
  const char** high_;
  LineCounter lines_;
  std::vector<Frame> stack_;
  std::string pending_key_;
  Position pending_key_end_;
  Node root_;
  std::string error_;
};

}  // namespace

std::string position_suffix(Position position) {
  if (!position.known()) return {};
  return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

Result<Node> parse(std::string_view text) {
  // Starts at the first byte, so a position asked for before any reading has offset 0.
  const char* high = text.data();
  TreeBuilder builder(text, &high);
  CountingIterator first{text.data(), &high};
  CountingIterator last{text.data() + text.size(), &high};
  bool parsed = false;
  try {
    // The last argument makes the parser demand the end of the text after the value, so `1 2` is
    // refused.
    parsed = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return Error{std::string("invalid JSON: ") + e.what()};
  }
  return builder.finish(parsed);
}

// Builds the same tree from a library value, leaving every position at its default. Discarded and
// binary values become a default Node, the same as null.
Node from_value(const nlohmann::json& value) {
  Node n;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      n.kind = Kind::Bool;
      n.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      // Same sign rule as in number_integer: the library may hold 5 as a signed integer, and it
      // must become Unsigned here too.
      if (v < 0) {
        n.kind = Kind::Signed;
        n.signed_value = v;
      } else {
        n.kind = Kind::Unsigned;
        n.unsigned_value = static_cast<std::uint64_t>(v);
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      n.kind = Kind::Unsigned;
      n.unsigned_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      n.kind = Kind::Float;
      n.float_value = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.kind = Kind::String;
      n.text = value.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array:
      n.kind = Kind::Array;
      n.items.reserve(value.size());
      for (const auto& item : value) n.items.push_back(from_value(item));
      break;
    case nlohmann::json::value_t::object:
      n.kind = Kind::Object;
      n.members.reserve(value.size());
      // Members come in the library's iteration order, which need not be that of the original
      // text.
      for (const auto& [key, item] : value.items()) n.members.push_back(Member{key, {}, from_value(item)});
      break;
    case nlohmann::json::value_t::binary:
      break;
  }
  return n;
}

nlohmann::json to_value(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return node.boolean;
    case Kind::Signed:
      return node.signed_value;
    case Kind::Unsigned:
      return node.unsigned_value;
    case Kind::Float:
      return node.float_value;
    case Kind::String:
      return node.text;
    case Kind::Array: {
      // Made an array explicitly, so that one without items stays `[]` instead of becoming null;
      // the object below is made the same way.
      auto out = nlohmann::json::array();
      for (const auto& item : node.items) out.push_back(to_value(item));
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::json::object();
      // A repeated key keeps its last value: `{"a":1,"a":2}` becomes `{"a":2}`. Positions are
      // dropped.
      for (const auto& m : node.members) out[m.key] = to_value(m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace tessik::support::json
