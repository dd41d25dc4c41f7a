/*
 * Routes named events to the page listeners registered per window. Emitting only posts work to the
 * main thread; the delivery there looks up the listeners and runs a script in each matching
 * window. No lock guards listeners_, so listen, unlisten and forget_window belong on the main
 * thread too.
 */
#include "desktop/events/event_hub.h"

#include <algorithm>
#include <memory>

#include "support/json_write.h"

namespace tessik::desktop::events {

EventHub::EventHub(PageSink& pages, platform::MainThread& main_thread) : pages_(pages), main_thread_(main_thread) {}

void EventHub::emit(std::string name, nlohmann::ordered_json payload) {
  // Listeners are matched when this runs, not when it is posted. It captures `this`, so the hub
  // must outlive queued work.
  main_thread_.post(
      [this, name = std::move(name), payload = std::move(payload)] { deliver(std::nullopt, name, payload); });
}

void EventHub::emit_to(std::string label, std::string name, nlohmann::ordered_json payload) {
  main_thread_.post([this, label = std::move(label), name = std::move(name), payload = std::move(payload)] {
    deliver(label, name, payload);
  });
}

void EventHub::deliver(const std::optional<std::string>& label, const std::string& name,
                       const nlohmann::ordered_json& payload) {
  // Running a script must not add or remove listeners synchronously, as that would disturb these
  // loops.
  for (const auto& [window, listeners] : listeners_) {
    // An event sent to "hud" goes only to the window "hud", and there to listeners bound to "hud"
    // or to no label.
    if (label && *label != window) continue;
    for (const auto& l : listeners) {
      if (l.event != name) continue;
      // A listener bound to one label hears events for every window and
      // those sent to that label.
      if (l.target.label && label && *l.target.label != *label) continue;
      pages_.run_script(window, delivery_script(l.callback, name, l.id, payload));
    }
  }
}

std::uint32_t EventHub::listen(std::string_view window, std::string event, ListenTarget target,
                               std::uint32_t callback) {
  // One counter serves all windows, so ids are not numbered per window.
  const std::uint32_t id = next_id_++;
  auto found = listeners_.find(window);
  if (found == listeners_.end()) found = listeners_.emplace(std::string(window), std::vector<Listener>{}).first;
  found->second.push_back(Listener{id, std::move(event), std::move(target), callback});
  return id;
}

void EventHub::unlisten(std::string_view window, std::string_view event, std::uint32_t event_id) {
  auto found = listeners_.find(window);
  if (found == listeners_.end()) return;
  // Both id and event must match; otherwise nothing is removed.
  std::erase_if(found->second, [&](const Listener& l) { return l.id == event_id && l.event == event; });
}

void EventHub::forget_window(std::string_view window) {
  auto found = listeners_.find(window);
  if (found != listeners_.end()) listeners_.erase(found);
}

// Callback 7, event "x", id 3 and a null payload give
// window.__TESSIK_SHELL__.deliver(7,{"event":"x","id":3,"payload":null}); with the name and
// payload escaped by the JSON writer.
std::string delivery_script(std::uint32_t callback, std::string_view event, std::uint32_t event_id,
                            const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json record;
  record["event"] = event;
  record["id"] = event_id;
  record["payload"] = payload;
  return "window.__TESSIK_SHELL__.deliver(" + std::to_string(callback) + "," + support::json::compact(record) + ");";
}

}  // namespace tessik::desktop::events
