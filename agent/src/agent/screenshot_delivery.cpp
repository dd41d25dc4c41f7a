/*
 * Turns the raw output of a screenshot call into its outcome: the output is parsed, the PNG is
 * uploaded unless the kill switch interrupts, and success is announced as an event before the
 * sentence is returned. Failures become error sentences, except a rejected token, which has its
 * own type so that the caller can tell it apart.
 */
#include "agent/screenshot_delivery.h"

#include <fmt/format.h>

#include "agent/api_message.h"
#include "agent/capture_output.h"

namespace tessik::agent {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;
using Delivered = std::variant<Result<std::string>, Unpaired>;

constexpr std::string_view kNotUploaded = "The screenshot could not be uploaded.";

// Names the screen only for the exact string "screen"; a missing or non-string target, or
// arguments that are no object, read as the frontmost window.
std::string_view target_of(const nlohmann::json& args) {
  const auto target = args.is_object() ? args.find("target") : args.end();
  const bool screen = args.is_object() && target != args.end() && target->is_string() && *target == "screen";
  return screen ? "screen" : "frontmost window";
}

// The upload against the kill switch; no value when the switch won.
support::awaitable<std::optional<client::ApiResult<client::StoredImage>>> upload_unless_stopped(
    LoopContext& loop, const client::DeviceToolCall& call, std::string png) {
  // Whichever finishes first cancels the other; index 0 is the left operand, the kill switch.
  auto raced = co_await (loop.runtime->kill_switch_interrupt() ||
                         loop.client.upload_tool_call_image(loop.token, call.id, std::move(png)));
  if (raced.index() == 0) co_return std::nullopt;
  co_return std::get<1>(std::move(raced));
}

}  // namespace

support::awaitable<Delivered> deliver_screenshot(LoopContext& loop, client::DeviceToolCall call, std::string output) {
  auto capture = parse_capture(output);
  if (!capture) co_return Delivered(std::move(capture).take_error());

  // A named local, so it lives until this coroutine ends, across the whole upload.
  const auto upload = loop.runtime->begin_screen_upload();
  // A switch that is already on wins before anything is sent.
  if (loop.runtime->kill_switch_active()) co_return Delivered(Error{std::string(runtime::kKillSwitchInterrupt)});
  const CaptureOutput stated = capture->output;
  auto uploaded = co_await support::on_strand(upload_unless_stopped(loop, call, std::move(capture->png)));
  if (!uploaded) co_return Delivered(Error{std::string(runtime::kKillSwitchInterrupt)});
  if (!*uploaded) {
    const auto& error = uploaded->failure();
    if (error.is_unauthorized()) co_return Delivered(Unpaired{});
    // A 402 passes on the message read from the answer, if there is one; otherwise the fixed
    // sentence below is used.
    if (error.kind == client::ClientError::Kind::Api && error.status == 402) {
      if (auto message = api_message(error.text)) co_return Delivered(Error{std::move(*message)});
    }
    co_return Delivered(Error{std::string(kNotUploaded)});
  }

  loop.events.emit(
      ScreenshotUploaded{call.id, (*uploaded)->image_id, stated.image_png_base64, stated.width, stated.height});
  co_return Delivered(
      fmt::format("Screenshot of the {} attached, {}x{}.", target_of(call.args), stated.width, stated.height));
}

}  // namespace tessik::agent
