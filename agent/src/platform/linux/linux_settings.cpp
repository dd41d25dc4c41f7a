/*
 * Answers each settings request in up to two steps: a Linux facility is asked on the blocking
 * pool, and if it answers with an empty optional, the same request goes to the fallback. An error
 * from the facility is returned as it is and does not reach the fallback. The brightness class
 * follows the same order, but calls its facility directly on the caller's thread.
 */
#include "platform/linux/linux_settings.h"

#include <exception>
#include <string>

#include "support/blocking.h"

namespace tessik::platform {

namespace {

// Asks a facility on the blocking pool; a step that throws is an answer of
// its own rather than an exception through the tool.
template <class T, class F>
support::awaitable<Found<T>> ask(support::BlockingPool& pool, F question) {
  return support::run_blocking_result(pool, std::move(question), "settings task failed");
}

}  // namespace

LinuxSettings::LinuxSettings(support::BlockingPool& pool, LinuxSettingsParts parts,
                             std::shared_ptr<SystemSettings> fallback)
    : pool_(pool), parts_(std::move(parts)), fallback_(std::move(fallback)) {}

support::awaitable<Result<std::string>> LinuxSettings::read_volume() {
  // The question holds its own shared_ptr instead of this, so the facility stays alive for as long
  // as the pool runs the call.
  auto question = [volume = parts_.volume] { return volume->read(); };
  auto found = co_await ask<unsigned>(pool_, std::move(question));
  // Found has two layers: the outer one is empty on an error, the inner one when the facility has
  // no such setting. Both must be tested before the double dereference below.
  if (!found) co_return std::move(found).take_error();
  if (!*found) co_return co_await fallback_->read_volume();
  co_return std::to_string(**found);
}

support::awaitable<Result<std::string>> LinuxSettings::set_volume(std::uint8_t level, support::MayGoOn go_ahead) {
  auto question = [volume = parts_.volume, level, go_ahead]() -> Found<unsigned> {
    // The permission is asked on the pool thread right before the change, not when the request is
    // queued. A refusal comes back as an error, so the fallback is not tried either.
    TESSIK_TRY(go_ahead());
    return volume->set(level);
  };
  auto found = co_await ask<unsigned>(pool_, std::move(question));
  if (!found) co_return std::move(found).take_error();
  // The question captured a copy of go_ahead, so this one is still whole for the fallback.
  if (!*found) co_return co_await fallback_->set_volume(level, std::move(go_ahead));
  // The text is the number the facility returned, which need not equal the requested level.
  co_return std::to_string(**found);
}

support::awaitable<Result<bool>> LinuxSettings::read_dark_mode() {
  auto question = [preferences = parts_.preferences] { return preferences->dark_mode(); };
  auto found = co_await ask<bool>(pool_, std::move(question));
  if (!found) co_return std::move(found).take_error();
  if (!*found) co_return co_await fallback_->read_dark_mode();
  co_return **found;
}

support::awaitable<Status> LinuxSettings::set_dark_mode(bool on, support::MayGoOn go_ahead) {
  auto question = [preferences = parts_.preferences, on, go_ahead]() -> Found<bool> {
    TESSIK_TRY(go_ahead());
    return preferences->set_dark_mode(on);
  };
  auto found = co_await ask<bool>(pool_, std::move(question));
  if (!found) co_return std::move(found).take_error();
  if (!*found) co_return co_await fallback_->set_dark_mode(on, std::move(go_ahead));
  co_return Status{};
}

support::awaitable<Status> LinuxSettings::set_do_not_disturb(bool on, support::MayGoOn go_ahead) {
  auto question = [preferences = parts_.preferences, on, go_ahead]() -> Found<bool> {
    TESSIK_TRY(go_ahead());
    return preferences->set_do_not_disturb(on);
  };
  auto found = co_await ask<bool>(pool_, std::move(question));
  if (!found) co_return std::move(found).take_error();
  if (!*found) co_return co_await fallback_->set_do_not_disturb(on, std::move(go_ahead));
  co_return Status{};
}

support::awaitable<Status> LinuxSettings::sleep_display(support::MayGoOn go_ahead) {
  auto question = [displays = parts_.displays, go_ahead]() -> Found<bool> {
    TESSIK_TRY(go_ahead());
    return displays->sleep_displays();
  };
  auto found = co_await ask<bool>(pool_, std::move(question));
  if (!found) co_return std::move(found).take_error();
  if (!*found) co_return co_await fallback_->sleep_display(std::move(go_ahead));
  co_return Status{};
}

Result<float> LinuxBrightness::get() {
  auto found = displays_->backlight();
  // An error ends the call here; the fallback is asked only after a successful answer without a
  // value.
  if (!found) return std::move(found).take_error();
  if (!*found) return fallback_->get();
  return **found;
}

Status LinuxBrightness::set(float value) {
  auto found = displays_->set_backlight(value);
  if (!found) return std::move(found).take_error();
  if (!*found) return fallback_->set(value);
  return {};
}

}  // namespace tessik::platform
