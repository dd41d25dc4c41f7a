#include "local_router/upstream/usage.h"

#include <array>

#include "local_router/codec/json_scan.h"
#include "local_router/codec/json_text.h"
#include "support/text.h"

namespace tessik::local_router::upstream {

namespace {

constexpr std::size_t kMaxKeptScratchBytes = 64 * 1024;

std::optional<std::uint64_t> count_of(const nlohmann::json& usage, const char* first, const char* second) {
  for (const char* key : {first, second}) {
    auto it = usage.find(key);
    if (it == usage.end()) continue;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

TokenCounts usage_from_json(const nlohmann::json& value) {
  const nlohmann::json* usage = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("usage"); it != value.end() && it->is_object()) {
      usage = &*it;
    } else if (auto m = value.find("message"); m != value.end() && m->is_object()) {
      if (auto u = m->find("usage"); u != m->end() && u->is_object()) usage = &*u;
    }
  }
  if (!usage) return {};
  // "prompt_tokens" before "input_tokens": the first present one that holds a
  // count wins, as the OpenAI names come first.
  return {count_of(*usage, "prompt_tokens", "input_tokens"), count_of(*usage, "completion_tokens", "output_tokens")};
}

namespace {

// The counts of one "usage" object as read so far; a repeated member
// replaces the earlier one, as it does in a parsed value.
struct UsageMembers {
  bool is_object = false;
  // prompt_tokens, input_tokens, completion_tokens, output_tokens: present,
  // and the count when the value is one.
  std::array<std::optional<std::optional<std::uint64_t>>, 4> members;

  std::optional<std::uint64_t> first_count(std::size_t a, std::size_t b) const {
    for (auto i : {a, b})
      if (members[i] && *members[i]) return *members[i];
    return std::nullopt;
  }
  TokenCounts counts() const { return {first_count(0, 1), first_count(2, 3)}; }
};

// Reads "usage" and "/message/usage" as the parser reports the text, without
// building the value: it follows usage_from_json on the parsed value,
// including the nesting limit of parse_json and "the last of repeated members
// wins".
class UsageReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  TokenCounts counts() const {
    if (usage_.is_object) return usage_.counts();
    if (message_is_object_ && message_usage_.is_object) return message_usage_.counts();
    return {};
  }

  bool null() override { return value(std::nullopt); }
  bool boolean(bool) override { return value(std::nullopt); }
  bool number_integer(number_integer_t) override { return value(std::nullopt); }  // only negative ones
  bool number_unsigned(number_unsigned_t n) override { return value(n); }
  bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
  bool string(string_t&) override { return value(std::nullopt); }
  bool binary(binary_t&) override { return value(std::nullopt); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool key(string_t& name) override {
    if (depth_ == 1) {
      top_ = name == "usage" ? Top::Usage : name == "message" ? Top::Message : Top::Other;
    } else if (depth_ == 2 && top_ == Top::Usage) {
      member_ = member_index(name);
    } else if (depth_ == 2 && top_ == Top::Message) {
      in_message_usage_ = name == "usage";
    } else if (depth_ == 3 && top_ == Top::Message && in_message_usage_) {
      member_ = member_index(name);
    }
    return true;
  }

 private:
  enum class Top { None, Usage, Message, Other };

  static int member_index(std::string_view name) {
    constexpr std::string_view kNames[] = {"prompt_tokens", "input_tokens", "completion_tokens", "output_tokens"};
    for (int i = 0; i < 4; ++i)
      if (name == kNames[i]) return i;
    return -1;
  }

  // A value (a container counts by its start) in the container at depth_.
  bool value(std::optional<std::uint64_t> count, bool object = false) {
    if (depth_ == 1 && top_ == Top::Usage) {
      usage_ = UsageMembers{object, {}};
    } else if (depth_ == 1 && top_ == Top::Message) {
      message_is_object_ = object;
      message_usage_ = {};
      in_message_usage_ = false;
    } else if (depth_ == 2 && top_ == Top::Usage && member_ >= 0) {
      usage_.members[static_cast<std::size_t>(member_)] = count;
    } else if (depth_ == 2 && top_ == Top::Message && in_message_usage_) {
      message_usage_ = UsageMembers{object, {}};
    } else if (depth_ == 3 && top_ == Top::Message && in_message_usage_ && member_ >= 0) {
      message_usage_.members[static_cast<std::size_t>(member_)] = count;
    }
    return true;
  }

  bool open(bool object) {
    value(std::nullopt, object);
    // Deeper than parse_json allows: refused, as it refuses.
    if (++depth_ > codec::kMaxJsonDepth) return false;
    if (depth_ == 2 || depth_ == 3) member_ = -1;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  Top top_ = Top::None;
  int member_ = -1;  // the count member being read, at the depth of a usage object
  bool in_message_usage_ = false;
  UsageMembers usage_;
  bool message_is_object_ = false;
  UsageMembers message_usage_;
};

}  // namespace

TokenCounts usage_from_text(std::string_view text) {
  UsageReader reader;
  // The texts read along the way go into one buffer per thread, which a
  // long answer may grow; it is let go again when it grew large.
  thread_local std::string scratch;
  const bool read = codec::scan_json(text, reader, scratch);
  if (scratch.capacity() > kMaxKeptScratchBytes) std::string().swap(scratch);
  if (!read) return {};
  return reader.counts();
}

void UsageTap::line(std::string_view text) {
  if (!support::is_utf8(text)) return;
  while (!text.empty() && support::is_ascii_space(text.back())) text.remove_suffix(1);
  if (text.size() < 5 || text.substr(0, 5) != "data:") return;
  auto payload = support::trim_ascii_space(text.substr(5));
  // Usage sits in small events; skip the cost of parsing every text delta.
  if (payload.find("_tokens") == std::string_view::npos) return;
  const auto counts = usage_from_text(payload);
  if (counts.input) counts_.input = counts.input;
  if (counts.output) counts_.output = counts.output;
}

void UsageTap::feed(std::string_view bytes) {
  // Whole lines are read straight from the chunk; only a line cut by a chunk
  // boundary is kept for the next one.
  std::size_t start = 0;
  for (;;) {
    const auto nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    if (!pending_.empty()) {
      pending_.append(bytes.substr(start, nl + 1 - start));
      line(pending_);
      pending_.clear();
    } else {
      line(bytes.substr(start, nl + 1 - start));
    }
    start = nl + 1;
  }
  pending_.append(bytes.substr(start));
  if (pending_.size() > kMaxPendingBytes) pending_.clear();
}

}  // namespace tessik::local_router::upstream
