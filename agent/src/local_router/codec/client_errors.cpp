/*
 * Builds the JSON that tells a client its request was refused or its stream broke off, in the
 * shape picked by one flag; nothing is kept between calls.
 */
#include "local_router/codec/client_errors.h"

#include "support/json_write.h"

namespace tessik::local_router::codec {

namespace {
constexpr const char* kInterrupted = "The upstream stream was interrupted.";
}

Json error_body(const CodecError& error, bool client_is_anthropic) {
  if (client_is_anthropic) {
    std::string message = error.message;
    // The Anthropic shape has no member for the parameter, so it joins the message: "Bad value"
    // with "top_p" becomes "Bad value (top_p)".
    if (error.param) message += " (" + *error.param + ")";
    return Json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", std::move(message)}}}};
  }
  // "param" is written even when the error names none, as null.
  return Json{{"error",
               {{"message", error.message},
                {"type", "invalid_request_error"},
                {"param", error.param ? Json(*error.param) : Json(nullptr)},
                {"code", error.kind == CodecErrorKind::Unsupported ? "unsupported_content" : "invalid_body"}}}};
}

std::string interrupted_stream_frame(bool client_is_anthropic) {
  if (client_is_anthropic) {
    const Json body = {{"type", "error"}, {"error", {{"message", kInterrupted}, {"type", "api_error"}}}};
    // The blank line ends the event; without it the client would keep waiting for more.
    return "event: error\ndata: " + support::json::compact(body) + "\n\n";
  }
  const Json body = {
      {"error", {{"code", "stream_interrupted"}, {"message", kInterrupted}, {"param", nullptr}, {"type", "api_error"}}}};
  return "data: " + support::json::compact(body) + "\n\n";
}

}  // namespace tessik::local_router::codec
