/*
 * Reads a backend's chunk payloads into neutral events, and writes neutral events out as chunk
 * frames for a client. On the reading side, a payload is parsed into a document, checked into a
 * reusable record of views over it, and then applied to the running text, usage, finish reason and
 * tool-call assembler. Both directions append to an output the caller owns, and both end with a
 * separate finish call after the last push. An answer budget is charged before text or tool-call
 * data is stored, so an oversized answer ends in an error instead of growing further. The encoder
 * tracks which calls it has opened and whether their arguments went out, so that a completed call
 * does not repeat them.
 */
#include "local_router/codec/openai_stream.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "local_router/codec/conversions.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/openai_request.h"
#include "local_router/codec/request_fields.h"
#include "support/crypto.h"
#include "support/text.h"

namespace tessik::local_router::codec::openai {

namespace {

// The chunk records are read leniently: every field optional (null counts
// as missing), unknown keys ignored, an array of a record's field values in
// their order accepted in place of the object (not for the error), but a
// value of the wrong kind fails the whole chunk.

bool missing(JsonRef value) { return !value || value.is_null(); }

// The fields of a record: from an object, the last value of each name
// (nothing when missing); from an array of exactly as many values, those in
// order. False for anything else.
template <std::size_t N>
bool record_fields(JsonRef record, const std::array<std::string_view, N>& names, bool array_form,
                   std::array<JsonRef, N>& fields) {
  // Cleared first because the caller tells an absent field by its empty reference; a name the
  // object lacks must not keep an older value.
  fields = {};
  if (array_form && record.is_array()) {
    // The length must match exactly, since position is the only thing naming a value here. A
    // choice written as [["hi", null], "stop"] reads as content "hi" and finish reason "stop",
    // while a one-element array is refused.
    if (record.size() != N) return false;
    std::size_t i = 0;
    for (const JsonRef item : record.items()) fields[i++] = item;
    return true;
  }
  // A null record is refused too, so callers test missing() first wherever the record is optional.
  if (!record.is_object()) return false;
  for (const auto& member : record.members())
    for (std::size_t i = 0; i < N; ++i)
      if (member.key == names[i]) fields[i] = member.value;
  return true;
}

bool read_text(JsonRef value, std::optional<std::string_view>& out) {
  out.reset();
  if (missing(value)) return true;
  if (!value.is_string()) return false;
  // An empty string counts as present here; callers that treat it as absent check for that
  // themselves. The result is a view, valid only as long as the parsed document.
  out = value.text();
  return true;
}

// A non-negative integer; a double is refused.
bool read_index(JsonRef value, std::optional<std::uint64_t>& out) {
  out.reset();
  if (missing(value)) return true;
  out = unsigned_integer(value);
  return out.has_value();
}

// A number of any kind.
bool read_count(JsonRef value, std::optional<double>& out) {
  out.reset();
  if (missing(value)) return true;
  if (!value.is_number()) return false;
  out = value.number();
  return true;
}

// {"index", "id", "function": {"name", "arguments"}}
bool read_piece(JsonRef value, ToolCallAssembler::Piece& piece) {
  std::array<JsonRef, 3> fields;
  if (!record_fields(value, {"index", "id", "function"}, true, fields)) return false;
  if (!read_index(fields[0], piece.index) || !read_text(fields[1], piece.id)) return false;
  // Without a function record the method returns early, before read_text could reset these two, so
  // they are cleared here.
  piece.name.reset();
  piece.arguments.reset();
  if (missing(fields[2])) return true;
  std::array<JsonRef, 2> function;
  return record_fields(fields[2], {"name", "arguments"}, true, function) && read_text(function[0], piece.name) &&
         read_text(function[1], piece.arguments);
}

// {"delta": {"content", "tool_calls": [piece...]}, "finish_reason"}; the
// pieces go to the chunk's list.
bool read_choice(JsonRef value, Decoder::Chunk& chunk, Decoder::Choice& choice) {
  std::array<JsonRef, 2> fields;
  if (!record_fields(value, {"delta", "finish_reason"}, true, fields)) return false;
  choice = {};
  if (!read_text(fields[1], choice.finish_reason)) return false;
  // The choice owns the half-open range [first_piece, end_piece) of the chunk's shared list. It
  // starts empty so that a choice without a delta has no pieces. If one choice brings two pieces
  // and the next brings one, their ranges are [0, 2) and [2, 3).
  choice.first_piece = choice.end_piece = chunk.pieces.size();
  if (missing(fields[0])) return true;
  choice.has_delta = true;
  std::array<JsonRef, 2> delta;
  if (!record_fields(fields[0], {"content", "tool_calls"}, true, delta)) return false;
  if (!read_text(delta[0], choice.content)) return false;
  if (!missing(delta[1])) {
    if (!delta[1].is_array()) return false;
    for (const JsonRef item : delta[1].items()) {
      ToolCallAssembler::Piece piece;
      if (!read_piece(item, piece)) return false;
      chunk.pieces.push_back(piece);
    }
  }
  choice.end_piece = chunk.pieces.size();
  return true;
}

// {"choices": [choice...], "usage": {"prompt_tokens", "completion_tokens"},
// "error": a string or {"message"}}
bool read_chunk(JsonRef value, Decoder::Chunk& chunk) {
  // The same chunk object serves every payload, so whatever the last one left must go before
  // reading. The two token counts are not reset here; they mean something only while has_usage is
  // set, and are rewritten before it is.
  chunk.has_usage = chunk.has_error = false;
  chunk.choices.clear();
  chunk.pieces.clear();
  chunk.error_message.reset();
  std::array<JsonRef, 3> fields;
  if (!record_fields(value, {"choices", "usage", "error"}, true, fields)) return false;
  if (!missing(fields[0])) {
    if (!fields[0].is_array()) return false;
    for (const JsonRef item : fields[0].items()) {
      Decoder::Choice choice;
      if (!read_choice(item, chunk, choice)) return false;
      chunk.choices.push_back(choice);
    }
  }
  if (!missing(fields[1])) {
    std::array<JsonRef, 2> usage;
    if (!record_fields(fields[1], {"prompt_tokens", "completion_tokens"}, true, usage) ||
        !read_count(usage[0], chunk.prompt_tokens) || !read_count(usage[1], chunk.completion_tokens))
      return false;
    chunk.has_usage = true;
  }
  if (!missing(fields[2])) {
    if (fields[2].is_string()) {
      chunk.error_message = fields[2].text();
    } else {
      std::array<JsonRef, 1> error;
      // The array form is switched off for errors, so an error is either a string or an object. An
      // object without a message still marks the chunk as an error, and the decoder supplies a
      // general text.
      if (!record_fields(fields[2], {"message"}, false, error) || !read_text(error[0], chunk.error_message))
        return false;
    }
    chunk.has_error = true;
  }
  return true;
}

// A token count as an upstream may write it: any finite non-negative number,
// its fraction dropped.
std::optional<std::uint64_t> token_count(const std::optional<double>& value) {
  // Infinity and NaN yield no count at all, as do negative numbers, which leaves the caller's
  // earlier count in place.
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Converting a double outside the target's range is undefined behaviour, so the limit is tested
  // before the cast. The test uses 2^64 because a double holds it exactly, unlike the largest
  // 64-bit integer. Thus 12.9 gives 12 and 1e30 gives the maximum.
  if (*value >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*value);
}

std::uint64_t saturating_increment(std::uint64_t n) {
  // Stays at the maximum, because wrapping to 0 would hand a new call the index of an old one.
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

}  // namespace

std::string random_call_id() {
  unsigned char bytes[12] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Not a secret: without the secure source, the clock still tells calls apart.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos =
        since_epoch.count() < 0
            ? 0u
            : static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() %
                                         1000000000);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(nanos >> (24 - 8 * i));
  }
  return "call_" + support::to_hex(bytes, sizeof bytes);
}

// ---- assembler ----

std::optional<DecodeError> ToolCallAssembler::push(const Piece& piece, AnswerBudget& budget, StreamEvents& out) {
  const bool has_id = piece.id && !piece.id->empty();
  // Picks the call a piece belongs to: its own index first, then the index its id is known under,
  // then a fresh index for a new id, and otherwise the call of the previous piece. With no indexes
  // sent, ids "a" and "b" get 0 and 1, and a following piece with neither id nor index continues
  // call 1.
  std::uint64_t index = last_index_;
  if (piece.index) {
    index = *piece.index;
  } else if (has_id) {
    const auto known = ids_.find(*piece.id);
    index = known != ids_.end() ? known->second : next_index_;
  }
  last_index_ = index;
  // Kept above every index seen, so a call numbered by its id alone cannot land on one the
  // upstream numbered itself. After an explicit index 5, the next new id gets 6.
  next_index_ = std::max(next_index_, saturating_increment(index));

  auto found = calls_.find(index);
  if (found == calls_.end()) {
    if (!budget.add_part()) return answer_too_large();
    // The id is settled by the first piece of a call and used in all its events. An id arriving on
    // a later piece does not replace it, since the start event may already carry the old one.
    PooledString id = has_id ? PooledString(*piece.id) : PooledString(ids_source_());
    if (!budget.add_bytes(id.size())) return answer_too_large();
    ids_.insert_or_assign(id, index);
    found = calls_.emplace(index, Pending{std::move(id), {}, std::nullopt, false}).first;
  }
  Pending& call = found->second;
  // The first non-empty name wins, and repeats on later pieces are ignored and not charged to the
  // budget.
  if (piece.name && !piece.name->empty() && !call.name) {
    if (!budget.add_bytes(piece.name->size())) return answer_too_large();
    call.name.emplace(*piece.name);
  }
  std::string_view fragment;
  if (piece.arguments) {
    if (!budget.add_bytes(piece.arguments->size())) return answer_too_large();
    fragment = *piece.arguments;
    // The full text is gathered even after the call has started, because finish() parses it as a
    // whole.
    call.arguments += fragment;
  }
  if (!call.name) return std::nullopt;  // pieces wait for the name
  if (call.started) {
    if (!fragment.empty()) out.emplace_back(ToolCallDelta{call.id, PooledString(fragment)});
    return std::nullopt;
  }
  // From here the call is announced. Fragments held back while the name was unknown go out joined
  // with the current one: if {"a" came first and the name arrives with :1}, a start is followed by
  // a single delta {"a":1}.
  call.started = true;
  out.emplace_back(ToolCallStart{call.id, *call.name});
  if (!call.arguments.empty()) out.emplace_back(ToolCallDelta{call.id, call.arguments});
  return std::nullopt;
}

PooledVector<ToolCallComplete> ToolCallAssembler::finish() {
  PooledVector<ToolCallComplete> complete;
  complete.reserve(calls_.size());
  for (auto& [index, call] : calls_) {
    if (!call.name) continue;
    // Argument text that does not read is kept as the text it was: a stream
    // still shows it to the client as sent, and a whole answer refuses it
    // rather than dropping the arguments.
    auto input = read_arguments(call.arguments, arguments_);
    // The name and id are moved out of the entries, which is fine only because both maps are
    // cleared right after the loop.
    complete.push_back(ToolCallComplete{std::move(call.id), std::move(*call.name),
                                        input ? std::move(*input) : ToolInput::string(call.arguments)});
  }
  calls_.clear();
  ids_.clear();
  return complete;
}

// ---- decoder ----

std::optional<DecodeError> Decoder::push(std::string_view payload, StreamEvents& out) {
  // Payloads after the end marker are ignored, even malformed ones.
  if (done_) return std::nullopt;
  if (payload == "[DONE]") {
    done_ = true;
    return std::nullopt;
  }
  // The views in chunk_ point into payload_, so reading a new payload ends the life of the
  // previous chunk's views. Anything that must outlast this call is copied below.
  if (!payload_.read(payload)) return DecodeError{"The backend sent a malformed stream event.", false};
  if (!read_chunk(payload_.root(), chunk_)) return DecodeError{"The backend sent an unexpected stream event.", false};

  // An error takes precedence: usage and choices in the same chunk are not applied. Its text is
  // cut to 300 characters for the message.
  if (chunk_.has_error) {
    const std::string_view message = chunk_.error_message.value_or("The model server reported an error.");
    return DecodeError{"The backend reported an error: " + std::string(support::take_chars(message, 300)), false};
  }
  if (chunk_.has_usage) {
    // Counts replace earlier ones and are not added up, so reports of 10 and then 12 leave 12. A
    // count that is absent or unusable leaves the earlier value.
    if (auto n = token_count(chunk_.prompt_tokens)) usage_.input_tokens = *n;
    if (auto n = token_count(chunk_.completion_tokens)) usage_.output_tokens = *n;
  }
  for (const auto& choice : chunk_.choices) {
    if (choice.has_delta) {
      if (choice.content && !choice.content->empty()) {
        if (!budget_.add_bytes(choice.content->size())) return answer_too_large();
        text_ += *choice.content;
        out.emplace_back(TextDelta{PooledString(*choice.content)});
      }
      for (std::size_t p = choice.first_piece; p < choice.end_piece; ++p)
        if (auto e = assembler_.push(chunk_.pieces[p], budget_, out)) return e;
    }
    // The last non-empty reason wins. It is copied because the view would not survive the next
    // payload.
    if (choice.finish_reason && !choice.finish_reason->empty()) finish_reason_.emplace(*choice.finish_reason);
  }
  return std::nullopt;
}

std::optional<DecodeError> Decoder::finish(StreamEvents& out) {
  // Either sign is enough: the end marker without a finish reason is accepted, and so is a finish
  // reason without the marker.
  if (!done_ && !finish_reason_)
    return DecodeError{"The backend closed the stream before the response finished.", true};
  auto calls = assembler_.finish();
  NeutralResult result;
  result.usage = usage_;
  result.parts.reserve(calls.size() + 1);
  if (!text_.empty()) result.parts.emplace_back(Text{std::move(text_)});
  // The calls are copied into the result here because the loop further down moves the same objects
  // into the events. Swapping the two would leave the result with moved-from calls.
  for (const auto& call : calls) result.parts.emplace_back(ToolCall{call.id, call.name, call.input});
  // Having any completed call decides the stop reason, whatever the upstream wrote, so "stop" or
  // "length" alongside a call still becomes ToolUse. An absent or unrecognised reason falls
  // through to EndTurn.
  if (!calls.empty()) {
    result.stop_reason = StopReason::ToolUse;
  } else if (finish_reason_ == "length") {
    result.stop_reason = StopReason::MaxTokens;
  } else if (finish_reason_ == "content_filter") {
    result.stop_reason = StopReason::Refusal;
  } else {
    result.stop_reason = StopReason::EndTurn;
  }
  for (auto& call : calls) out.emplace_back(std::move(call));
  out.emplace_back(Finished{std::move(result)});
  return std::nullopt;
}

// ---- encoder ----

void ChunkEncoder::push(const StreamEvent& event, std::string& out) {
  // Runs for every event, so the opening role chunk precedes all others, even if the first event
  // is an empty text or the Finished event.
  start(out);
  if (const auto* text = std::get_if<TextDelta>(&event)) {
    if (text->text.empty()) return;
    begin_chunk(out);
    out += "{\"content\":";
    append_string(text->text, out);
    out += '}';
    end_chunk("null", out);
  } else if (const auto* call = std::get_if<ToolCallStart>(&event)) {
    open_call(call->id, call->name, {}, out);
  } else if (const auto* piece = std::get_if<ToolCallDelta>(&event)) {
    const auto found = calls_.find(piece->id);
    // A fragment for a call that was never opened has no client index to go under, so nothing is
    // written.
    if (found == calls_.end() || piece->fragment.empty()) return;
    found->second.arguments_sent = true;
    arguments_chunk(found->second.index, piece->fragment, out);
  } else if (const auto* complete = std::get_if<ToolCallComplete>(&event)) {
    // Three cases: a call never opened is sent whole in one chunk; one opened without arguments
    // now gets them in full; one whose arguments were streamed gets nothing more, since the client
    // joins fragments and would see them twice.
    const auto found = calls_.find(complete->id);
    if (found == calls_.end()) {
      open_call(complete->id, complete->name, tool_arguments(complete->input), out);
    } else if (!found->second.arguments_sent) {
      found->second.arguments_sent = true;
      arguments_chunk(found->second.index, tool_arguments(complete->input), out);
    }
  } else if (const auto* finished = std::get_if<Finished>(&event)) {
    // Only remembered; the closing frames are written by finish(), once the caller says whether
    // usage is wanted.
    stop_reason_ = finished->result.stop_reason;
    usage_ = finished->result.usage;
  }
}

void ChunkEncoder::finish(bool include_usage, std::string& out) {
  // Also covers an answer without events, which still gets its opening chunk, and builds the tail
  // used below. Call this once, after the last push, as each call writes another set of closing
  // frames.
  start(out);
  begin_chunk(out);
  out += "{},\"finish_reason\":";
  append_string(openai_finish_name(stop_reason_.value_or(StopReason::EndTurn)), out);
  out += chunk_tail_;
  if (include_usage) {
    // {"choices","created","id","model","object","usage"}
    out += "data: {\"choices\":[],\"created\":";
    append_number(meta_.created, out);
    out += ",\"id\":";
    append_prefixed_string("chatcmpl-", meta_.id, out);
    out += ",\"model\":";
    append_string(meta_.model, out);
    out += ",\"object\":\"chat.completion.chunk\",\"usage\":";
    // With 10 input, 4 cache-read, 1 cache-creation and 5 output tokens, this reports a prompt of
    // 15, of which 4 cached, and a total of 20.
    usage_json(usage_, out);
    out += "}\n\n";
  }
  out += "data: [DONE]\n\n";
}

void ChunkEncoder::start(std::string& out) {
  // The tail must be built before any chunk is closed, and only once, since its later pieces are
  // appended to it.
  if (started_) return;
  started_ = true;
  // What follows the delta's finish reason in every chunk never changes
  // within an answer.
  chunk_tail_ = ",\"index\":0}],\"created\":";
  append_number(meta_.created, chunk_tail_);
  chunk_tail_ += ",\"id\":";
  append_prefixed_string("chatcmpl-", meta_.id, chunk_tail_);
  chunk_tail_ += ",\"model\":";
  append_string(meta_.model, chunk_tail_);
  chunk_tail_ += ",\"object\":\"chat.completion.chunk\"}\n\n";
  begin_chunk(out);
  out += R"({"content":"","role":"assistant"})";
  end_chunk("null", out);
}

// A chunk is written directly, keys in ascending order: "choices" (its
// element: "delta", "finish_reason", "index"), "created", "id", "model",
// "object". The delta goes between the two halves.
void ChunkEncoder::begin_chunk(std::string& out) { out += "data: {\"choices\":[{\"delta\":"; }

// The reason is inserted unescaped, so a caller passes JSON such as null or an already quoted
// string. A text chunk comes out as data:
// {"choices":[{"delta":{"content":"Hi"},"finish_reason":null,"index":0}],"created":..., and the
// blank line ending the frame is part of the tail.
void ChunkEncoder::end_chunk(std::string_view finish_reason, std::string& out) {
  out += ",\"finish_reason\":";
  out += finish_reason;
  out += chunk_tail_;
}

void ChunkEncoder::open_call(std::string_view id, std::string_view name, std::string_view arguments, std::string& out) {
  // A counter rather than the map's size: an id seen twice must not give two
  // calls the same client index.
  const std::uint64_t index = next_index_++;
  // An empty argument text leaves the call marked as unsent, which lets a later complete event
  // still deliver the arguments. If an id is reused, later fragments go to the newest call under
  // it.
  calls_.insert_or_assign(PooledString(id), StreamedCall{index, !arguments.empty()});
  // {"tool_calls":[{"function":{"arguments","name"},"id","index","type"}]}
  begin_chunk(out);
  out += "{\"tool_calls\":[{\"function\":{\"arguments\":";
  append_string(arguments, out);
  out += ",\"name\":";
  append_string(name, out);
  out += "},\"id\":";
  append_string(id, out);
  out += ",\"index\":";
  append_number(index, out);
  out += ",\"type\":\"function\"}]}";
  end_chunk("null", out);
}

// Carries neither id nor name; the client matches the fragment to its call by the index that
// open_call gave out.
void ChunkEncoder::arguments_chunk(std::uint64_t index, std::string_view arguments, std::string& out) {
  // {"tool_calls":[{"function":{"arguments"},"index"}]}
  begin_chunk(out);
  out += "{\"tool_calls\":[{\"function\":{\"arguments\":";
  append_string(arguments, out);
  out += "},\"index\":";
  append_number(index, out);
  out += "}]}";
  end_chunk("null", out);
}

}  // namespace tessik::local_router::codec::openai
