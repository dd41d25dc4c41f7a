#include "local_router/upstream/usage.h"

#include "local_router/codec/json_text.h"
#include "support/text.h"

namespace tessik::local_router::upstream {

namespace {

std::optional<std::uint64_t> count_of(const nlohmann::json& usage, const char* first, const char* second) {
  for (const char* key : {first, second}) {
    auto it = usage.find(key);
    if (it == usage.end()) continue;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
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

void UsageTap::line(std::string_view text) {
  if (!support::is_utf8(text)) return;
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.size() < 5 || text.substr(0, 5) != "data:") return;
  auto payload = trim(text.substr(5));
  // Usage sits in small events; skip the cost of parsing every text delta.
  if (payload.find("_tokens") == std::string_view::npos) return;
  auto value = codec::parse_json(payload);
  if (!value) return;
  const auto counts = usage_from_json(*value);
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
