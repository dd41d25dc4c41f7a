// The event channel between the core and the pages, and among the pages:
// pages register listeners by event name, and an event is delivered to each
// listener of each window it is sent to.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/platform/main_thread.h"

namespace tessik::desktop::events {

// Where delivery scripts go: the page of one window.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // Runs a script in the page of the window with that label.
  virtual void run_script(std::string_view window, std::string script) = 0;
};

// Which events a listener wants: all those that reach its window, or only
// those sent to every window or to the given label.
struct ListenTarget {
  std::optional<std::string> label;
};

class EventHub {
 public:
  EventHub(PageSink& pages, platform::MainThread& main_thread);
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // To every window. Safe from any thread; delivery happens on the main
  // thread, and an event nobody listens for is dropped.
  void emit(std::string name, nlohmann::ordered_json payload);
  // To the windows with that label.
  void emit_to(std::string label, std::string name, nlohmann::ordered_json payload);

  // The page side, on the main thread. `callback` is the id under which the
  // page registered its handler; the result is the listener's event id.
  std::uint32_t listen(std::string_view window, std::string event, ListenTarget target, std::uint32_t callback);
  void unlisten(std::string_view window, std::string_view event, std::uint32_t event_id);
  // The window's page was replaced: its listeners are gone with it.
  void forget_window(std::string_view window);

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    ListenTarget target;
    std::uint32_t callback;
  };

  void deliver(const std::optional<std::string>& label, const std::string& name, const nlohmann::ordered_json& payload);

  PageSink& pages_;
  platform::MainThread& main_thread_;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;  // by window label
  std::uint32_t next_id_ = 1;
};

// The script that hands one event record to a page's registered handler.
std::string delivery_script(std::uint32_t callback, std::string_view event, std::uint32_t event_id,
                            const nlohmann::ordered_json& payload);

}  // namespace tessik::desktop::events
