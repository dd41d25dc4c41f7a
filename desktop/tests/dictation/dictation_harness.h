// A dictation over fakes: a microphone fed by the test, a recognizer and an
// application in front that answer as told, clocks that move when told, and
// queues for the work that would run on other threads, so a test runs each
// step when it wants and sees every event in order.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop/dictation/dictation.h"
#include "test_app.h"
#include "test_support/fake_microphone.h"
#include "test_support/temp_dir.h"

namespace tessik::desktop::dictation::test {

class FakeFocusedApp final : public tessik::dictation::FocusedApp {
 public:
  std::optional<TargetApp> front = TargetApp{"Text Editor", "org.gnome.texteditor", 4242, 77};
  Status refocus_outcome;
  Result<std::optional<std::string>> selection = std::optional<std::string>{};
  Status paste_outcome;
  std::vector<std::string> log;  // "refocus Text Editor", "select", "paste hello"
  // Runs once, while a dictation notes the application in front.
  std::function<void()> while_noting;
  // Runs while a text is pasted, before it would be typed; a stop then
  // fails the paste as typing does.
  std::function<void()> while_typing;

  std::optional<TargetApp> frontmost_app() override {
    if (auto hook = std::exchange(while_noting, nullptr)) hook();
    return front;
  }
  Status refocus(const TargetApp& target) override {
    log.push_back("refocus " + target.name);
    return refocus_outcome;
  }
  Result<std::optional<std::string>> selected_text() override {
    log.push_back("select");
    return selection;
  }
  Status paste_text(std::string_view text, const tessik::support::MayGoOn& stop) override {
    log.push_back("paste " + std::string(text));
    if (auto hook = std::exchange(while_typing, nullptr)) {
      hook();
      if (auto go_on = tessik::support::ask(stop); !go_on)
        return tessik::fail("typing stopped after 0 of 1 characters: {}", go_on.error());
    }
    return paste_outcome;
  }
};

struct Harness {
  tessik::test::TempDir dir;
  std::shared_ptr<tessik::test::FakeMicrophone> mic = std::make_shared<tessik::test::FakeMicrophone>();
  std::shared_ptr<support::ManualClock> monotonic = std::make_shared<support::ManualClock>(1'000'000);
  std::shared_ptr<support::ManualClock> wall = std::make_shared<support::ManualClock>(1'700'000'000'000);
  std::shared_ptr<FakeFocusedApp> apps = std::make_shared<FakeFocusedApp>();
  desktop::test::FakeShortcuts shortcuts;

  bool voice_running = true;
  // How often the kill switch was turned on.
  std::uint64_t kill_switch_turnings = 0;
  int pauses = 0;
  int resumes = 0;
  // What the recognizer answers; the calls it got (sample count, whisper).
  std::function<Result<std::string>(std::vector<float>&)> recognize = [](std::vector<float>&) {
    return Result<std::string>(std::string("hello world"));
  };
  std::vector<std::pair<std::size_t, bool>> recognized;
  // Why the recognizer cannot run (a model not downloaded), and how often
  // that was asked.
  std::optional<std::string> speech_missing;
  int speech_checks = 0;

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> hud;  // "show", "hide"
  std::deque<std::function<void()>> delayed_hides;
  std::deque<std::function<void()>> blocking;
  std::vector<std::function<bool()>> meters;
  // When set, the meters run on threads of their own instead of queueing in
  // `meters`.
  std::function<std::unique_ptr<MeterThread>(std::function<bool()>)> meter_threads;
  std::vector<std::tuple<std::string, bool, std::string>> audits;

  std::shared_ptr<Dictation> dictation;

  // `real_shortcuts`: the display's key grabs in place of the fake ones.
  explicit Harness(DictationSettings settings = {}, platform::GlobalShortcuts* real_shortcuts = nullptr) {
    Services s;
    s.microphone = mic;
    s.monotonic = monotonic;
    s.wall = wall;
    s.own_pid = 1;
    s.pause_listening = [this]() -> Result<bool> {
      ++pauses;
      const bool was = voice_running;
      voice_running = false;
      return was;
    };
    s.resume_listening = [this]() -> Status {
      ++resumes;
      voice_running = true;
      return {};
    };
    s.transcribe = [this](std::vector<float> samples, bool whisper) {
      recognized.emplace_back(samples.size(), whisper);
      return recognize(samples);
    };
    s.speech_unavailable = [this] {
      ++speech_checks;
      return speech_missing;
    };
    s.apps = apps;
    s.kill_switch_since = [this] {
      return tessik::support::MayGoOn([this, before = kill_switch_turnings]() -> tessik::Status {
        if (kill_switch_turnings != before) return tessik::fail("the kill switch was turned on");
        return {};
      });
    };
    s.record_paste = [this](const std::string& id, bool ok, const std::string& detail) {
      audits.emplace_back(id, ok, detail);
    };
    s.emit = [this](std::string_view name, const nlohmann::ordered_json& payload) {
      events.emplace_back(std::string(name), payload);
    };
    s.show_hud = [this] { hud.push_back("show"); };
    s.hide_hud = [this] { hud.push_back("hide"); };
    s.after_hud_delay = [this](std::function<void()> fn) { delayed_hides.push_back(std::move(fn)); };
    s.shortcuts = real_shortcuts ? real_shortcuts : &shortcuts;
    s.spawn_blocking = [this](std::function<void()> work) { blocking.push_back(std::move(work)); };
    s.spawn_meter = [this](std::function<bool()> pass) {
      if (meter_threads) return meter_threads(std::move(pass));
      meters.push_back(std::move(pass));
      return std::unique_ptr<MeterThread>();
    };
    dictation =
        std::make_shared<Dictation>(std::move(s), dir.path() / "dictation.json", std::move(settings), std::nullopt);
  }

  void run_blocking() {
    while (!blocking.empty()) {
      auto work = std::move(blocking.front());
      blocking.pop_front();
      work();
    }
  }

  // Begins, records `ms` of audio at `level`, and ends.
  void dictate(Mode mode, std::uint64_t ms = 1000, float level = 0.2f) {
    ASSERT_TRUE(dictation->begin(mode).ok());
    mic->deliver(static_cast<std::size_t>(ms * 16), level);
    monotonic->advance(ms);
    dictation->end();
  }

  // The "dictation:state" events as "state" or "state: message".
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) {
      if (name != kStateEvent) continue;
      std::string line = payload["state"].get<std::string>();
      if (payload.contains("message")) line += ": " + payload["message"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
  std::vector<nlohmann::ordered_json> payloads(std::string_view name) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [n, payload] : events)
      if (n == name) out.push_back(payload);
    return out;
  }
  std::string last_id() const { return "d-" + std::to_string(wall->now_ms()); }
};

}  // namespace tessik::desktop::dictation::test
