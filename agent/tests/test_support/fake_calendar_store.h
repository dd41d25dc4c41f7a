// A calendar store in memory: the authorization state, calendars and events
// the test sets, and a Calendars prompt that answers as told, keeps its
// question for the test to answer later, or drops it unanswered.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/calendar_store.h"

namespace tessik::test {

class FakeCalendarStore final : public platform::CalendarStore {
 public:
  std::optional<std::int64_t> status = platform::kFullAccess;
  std::vector<platform::StoreCalendar> calendars{{"1", "Work"}, {"2", "Work Projects"}, {"3", "Home"}};
  std::vector<platform::StoreEvent> stored;
  int asked = 0;
  std::vector<std::string> queried;  // titles of the calendars of the last query
  std::pair<double, double> range{};

  enum class Prompt { Answer, Keep, Drop };
  Prompt prompt = Prompt::Answer;
  bool grant = true;                      // the answer, for Prompt::Answer
  std::function<void(bool)> kept_answer;  // the question, for Prompt::Keep
  int prompts = 0;

  std::optional<std::int64_t> authorization_status(platform::CalendarEntity) override {
    ++asked;
    return status;
  }
  Result<std::vector<platform::StoreCalendar>> event_calendars() override { return calendars; }
  Result<std::vector<platform::StoreEvent>> events(double from, double to,
                                                   const std::vector<platform::StoreCalendar>& selected) override {
    range = {from, to};
    queried.clear();
    for (const auto& c : selected) queried.push_back(c.title);
    return stored;
  }
  void request_full_access(std::function<void(bool)> answer) override {
    ++prompts;
    switch (prompt) {
      case Prompt::Answer:
        answer(grant);
        break;
      case Prompt::Keep:
        kept_answer = std::move(answer);
        break;
      case Prompt::Drop:
        break;
    }
  }
};

}  // namespace tessik::test
