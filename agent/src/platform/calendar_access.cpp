#include "platform/calendar_access.h"

#include <future>
#include <memory>

namespace tessik::platform {

Result<bool> request_calendar_access(CalendarStore& store, std::chrono::milliseconds limit) {
  // The promise lives as long as the answer handler, so a late answer lands
  // in it harmlessly; a handler dropped unanswered breaks it.
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = promise->get_future();
  store.request_full_access([promise = std::move(promise)](bool granted) {
    try {
      promise->set_value(granted);
    } catch (const std::future_error&) {
      // Answered twice: the first answer holds.
    }
  });
  if (answer.wait_for(limit) != std::future_status::ready) return fail("no answer to the Calendars permission prompt");
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail("no answer to the Calendars permission prompt");
  }
}

}  // namespace tessik::platform
