/*
 * Builds the `UpstreamFailure` values for attempts that got no usable answer, deciding the
 * message, the status and whether the failure is retryable. Explanations from upstream pass
 * through `upstream_message`, which extracts them from an error body, and then `redact`, which
 * removes keys and limits the text. Decoder errors go through `redact` as well. The functions
 * share no state and can be called in any order.
 */
#include "local_router/upstream/failures.h"

#include <fmt/format.h>

#include "local_router/codec/json_text.h"
#include "support/text.h"

namespace tessik::local_router::upstream {

// Accepts whole seconds only; the date form of the header, a fraction or a negative number gives
// no value. Surrounding blanks and one leading plus are dropped.
std::optional<std::uint64_t> retry_after_ms(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  auto text = *header;
  for (char c : text)
    if (!((c >= 33 && c <= 126) || c == ' ' || c == '\t')) return std::nullopt;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since an unsigned overflow would silently wrap to a small wait.
    if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  constexpr std::uint64_t kHourMs = 3'600'000;
  // Capped at one hour, and compared in seconds so that the multiplication cannot overflow: 120
  // gives 120000, while 7200 gives 3600000.
  return seconds >= kHourMs / 1000 ? kHourMs : seconds * 1000;
}

// Finds text only in the shape {"error": {"message": "..."}}; invalid JSON or another type at any
// level gives none, and the caller words its own message.
std::optional<std::string> upstream_message(std::string_view body) {
  auto value = codec::parse_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto error = value->find("error");
  if (error == value->end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

// Secrets go first, on the full text: cutting or replacing characters earlier could split a key so
// that it no longer matches and part of it stays visible.
std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  std::string current(text);
  for (const auto& secret : secrets) {
    // An empty secret would match without moving `from` forward, and the loop would never end.
    if (secret.size() < 8) continue;
    std::string next;
    std::size_t from = 0;
    for (;;) {
      const auto at = current.find(secret, from);
      if (at == std::string::npos) break;
      next.append(current, from, at - from);
      next += "[redacted]";
      from = at + secret.size();
    }
    // A match moves `from` at least 8 bytes on, so 0 means that this secret was not found.
    if (from == 0) continue;
    next.append(current, from);
    current = std::move(next);
  }
  // Upstream text is not trusted to be UTF-8; broken sequences become U+FFFD.
  const std::string valid = support::is_utf8(current) ? std::move(current) : support::decode_utf8_lossy(current);
  std::string out;
  std::size_t pos = 0, chars = 0;
  // Counts code points rather than bytes, so the cut never falls inside a character.
  while (pos < valid.size() && chars < kMaxShownUpstreamChars) {
    const char32_t c = support::next_char(valid, pos);
    // Control characters, line breaks and tabs included, become spaces, which keeps the message on
    // one line.
    if (c < 32 || (c >= 127 && c <= 159))
      out += ' ';
    else
      support::append_utf8(out, c);
    ++chars;
  }
  return out;
}

std::string ollama_unreachable(std::string_view ollama_url) {
  return fmt::format("Ollama is not reachable at {}. Open the Ollama app or run `ollama serve`, then try again.",
                     ollama_url);
}

std::string ollama_empty_message() {
  return "Ollama is running but has no models. Run `ollama pull qwen3:8b` (or any model), then try again.";
}

UpstreamFailure http_failure(const Who& who, std::uint16_t status, std::optional<std::string_view> retry_after,
                             const std::optional<std::string>& body, const std::vector<std::string>& secrets) {
  UpstreamFailure failure;
  failure.retry_after_ms = retry_after_ms(retry_after);
  failure.status = status;
  // A 4xx such as 429 is not marked retryable here, but still carries its wait from the header.
  failure.retryable = status >= 500;
  if (status == 401 || status == 403) {
    failure.message = fmt::format("{} rejected the key. Check it in Tessik settings.", who.label);
    return failure;
  }
  std::optional<std::string> text;
  if (body) text = upstream_message(*body);
  failure.message = text ? redact(*text, secrets) : fmt::format("{} answered with HTTP {}", who.label, status);
  return failure;
}

UpstreamFailure unusable_status(const Who& who, std::uint16_t status) {
  UpstreamFailure failure;
  failure.message = fmt::format("{} answered with HTTP {}", who.label, status);
  // The caller gets 502 while the message keeps the status received: a 302 reads "answered with
  // HTTP 302".
  failure.status = 502;
  failure.retryable = true;
  return failure;
}

UpstreamFailure network_failure(const Who& who, std::string_view phrase) {
  UpstreamFailure failure;
  // For Ollama the phrase is ignored, so a timeout and a dropped connection read the same.
  failure.message = who.is_ollama ? ollama_unreachable(who.ollama_url) : fmt::format("{} {}", who.label, phrase);
  failure.retryable = true;
  return failure;
}

UpstreamFailure decode_failure(const Who& who, const codec::DecodeError& error,
                               const std::vector<std::string>& secrets) {
  UpstreamFailure failure;
  // The decoder's message may quote upstream text, so it is redacted too.
  failure.message = redact(fmt::format("{} {}", who.label, error.message), secrets);
  failure.retryable = error.retryable;
  return failure;
}

}  // namespace tessik::local_router::upstream
