// Asking the user for full access to their calendars' events, and waiting a
// bounded time for the answer to the system's prompt.
#pragma once

#include <chrono>

#include "platform/calendar_store.h"
#include "support/result.h"

namespace tessik::platform {

// How long the user may take to answer the prompt.
inline constexpr std::chrono::seconds kCalendarPromptLimit{180};

// Whether full access was granted; "no answer to the Calendars permission
// prompt" when no answer came within `limit` or the store dropped the
// question unanswered. An answer that comes later is dropped.
Result<bool> request_calendar_access(CalendarStore& store, std::chrono::milliseconds limit = kCalendarPromptLimit);

}  // namespace tessik::platform
