#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>

#include <string>

#include "platform/linux/atspi_roles.h"
#include "support/text.h"

namespace tessik::platform {

namespace {

// Milliseconds one call into an application may take.
constexpr int kCallLimitMs = 2000;
// Characters of a text widget's contents read for its value; the tools keep
// 200 of them.
constexpr int kValueChars = 256;
// Elements looked at for the focus where the toolkit has no collection.
constexpr int kFocusWalkElements = 2000;

// Shared by every element of one application within one tool call.
struct AppHealth {
  bool hung = false;
};

bool timed_out(const GError* error) {
  if (!error || !error->message) return false;
  const std::string_view m = error->message;
  return m.find("NoReply") != std::string_view::npos || m.find("Timeout") != std::string_view::npos ||
         m.find("timed out") != std::string_view::npos || m.find("did not receive a reply") != std::string_view::npos;
}

std::string owned_text(gchar* text) {
  if (!text) return {};
  std::string out = support::decode_utf8_lossy(text);
  g_free(text);
  return out;
}

bool is_window_role(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_ALERT;
}

class AtspiElement final : public AxElement, public std::enable_shared_from_this<AtspiElement> {
 public:
  AtspiElement(AtspiAccessible* object, std::shared_ptr<AppHealth> health)
      : object_(object), health_(std::move(health)) {}
  ~AtspiElement() override { g_object_unref(object_); }
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  AxRead attribute(std::string_view name) override {
    if (health_->hung) return {std::nullopt, kAxCannotComplete};
    if (name == "AXRole") {
      int error = 0;
      const auto role = call(error, [&](GError** e) { return atspi_accessible_get_role(object_, e); });
      if (error) return {std::nullopt, error};
      return {AxValue(std::string(ax_role(role, has_state(ATSPI_STATE_MULTI_LINE)))), 0};
    }
    if (name == "AXTitle") return text_read([&](GError** e) { return atspi_accessible_get_name(object_, e); });
    if (name == "AXDescription")
      return text_read([&](GError** e) { return atspi_accessible_get_description(object_, e); });
    if (name == "AXEnabled") return state_read(ATSPI_STATE_ENABLED);
    if (name == "AXMinimized") return state_read(ATSPI_STATE_ICONIFIED);
    if (name == "AXValue") return value_read();
    if (name == "AXSelectedText") return selection_read();
    if (name == "AXFocusedWindow" || name == "AXMainWindow") return window_read(name == "AXFocusedWindow");
    if (name == "AXFocusedUIElement") return focused_read();
    return {std::nullopt, kAxAttributeUnsupported};
  }

  std::optional<Rect> frame() override {
    if (health_->hung) return std::nullopt;
    AtspiComponent* component = atspi_accessible_get_component_iface(object_);
    if (!component) return std::nullopt;
    int error = 0;
    AtspiRect* rect =
        call(error, [&](GError** e) { return atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, e); });
    g_object_unref(component);
    if (error || !rect) return std::nullopt;
    Rect out{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
             static_cast<double>(rect->height)};
    g_free(rect);
    if (out.width < 0 || out.height < 0) return std::nullopt;  // no extents known
    return out;
  }

  std::vector<std::shared_ptr<AxElement>> children(std::string_view name) override {
    std::vector<std::shared_ptr<AxElement>> out;
    if (health_->hung || (name != "AXChildren" && name != "AXWindows")) return out;
    int error = 0;
    const int count = call(error, [&](GError** e) { return atspi_accessible_get_child_count(object_, e); });
    for (int i = 0; !error && i < count; ++i) {
      AtspiAccessible* child =
          call(error, [&](GError** e) { return atspi_accessible_get_child_at_index(object_, i, e); });
      if (error || !child) break;
      auto element = std::make_shared<AtspiElement>(child, health_);
      if (name == "AXWindows") {
        int role_error = 0;
        const auto role = element->call(role_error, [&](GError** e) { return atspi_accessible_get_role(child, e); });
        if (role_error || !is_window_role(role)) continue;
      }
      out.push_back(std::move(element));
    }
    return out;
  }

  int perform(std::string_view action) override {
    if (action != "AXPress") return kAxActionUnsupported;
    if (health_->hung) return kAxCannotComplete;
    AtspiAction* actions = atspi_accessible_get_action_iface(object_);
    if (!actions) return kAxActionUnsupported;
    int error = 0;
    const int count = call(error, [&](GError** e) { return atspi_action_get_n_actions(actions, e); });
    gboolean done = FALSE;
    // The default action is the first one.
    if (!error && count > 0) done = call(error, [&](GError** e) { return atspi_action_do_action(actions, 0, e); });
    g_object_unref(actions);
    if (error) return error;
    if (count <= 0) return kAxActionUnsupported;
    return done ? 0 : kAxFailure;
  }

  // Calls `fn` with an error slot; a failure sets `error` to its code and
  // a time-out marks the application as hung.
  template <class Fn>
  auto call(int& error, Fn fn) -> decltype(fn(static_cast<GError**>(nullptr))) {
    GError* failure = nullptr;
    auto value = fn(&failure);
    if (failure) {
      error = timed_out(failure) ? kAxCannotComplete : kAxFailure;
      if (error == kAxCannotComplete) health_->hung = true;
      g_error_free(failure);
    }
    return value;
  }

 private:
  template <class Fn>
  AxRead text_read(Fn fn) {
    int error = 0;
    gchar* text = call(error, fn);
    if (error) {
      g_free(text);
      return {std::nullopt, error};
    }
    if (!text) return {std::nullopt, 0};
    return {AxValue(owned_text(text)), 0};
  }

  bool has_state(AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(object_);
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
  }

  AxRead state_read(AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(object_);
    if (!set) return {std::nullopt, kAxFailure};
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return {AxValue(has), 0};
  }

  AxRead value_read() {
    int error = 0;
    const auto role = call(error, [&](GError** e) { return atspi_accessible_get_role(object_, e); });
    if (error) return {std::nullopt, error};
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return {std::nullopt, 0};
    if (AtspiText* text = atspi_accessible_get_text_iface(object_)) {
      const int count = call(error, [&](GError** e) { return atspi_text_get_character_count(text, e); });
      gchar* contents = nullptr;
      if (!error)
        contents =
            call(error, [&](GError** e) { return atspi_text_get_text(text, 0, std::min(count, kValueChars), e); });
      g_object_unref(text);
      if (error) {
        g_free(contents);
        return {std::nullopt, error};
      }
      return {AxValue(owned_text(contents)), 0};
    }
    if (AtspiValue* value = atspi_accessible_get_value_iface(object_)) {
      const double current = call(error, [&](GError** e) { return atspi_value_get_current_value(value, e); });
      g_object_unref(value);
      if (error) return {std::nullopt, error};
      return {AxValue(current), 0};
    }
    if (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON)
      return {AxValue(std::int64_t{has_state(ATSPI_STATE_CHECKED) ? 1 : 0}), 0};
    return {std::nullopt, 0};
  }

  AxRead selection_read() {
    AtspiText* text = atspi_accessible_get_text_iface(object_);
    if (!text) return {std::nullopt, kAxAttributeUnsupported};
    int error = 0;
    AtspiRange* range = call(error, [&](GError** e) { return atspi_text_get_selection(text, 0, e); });
    gchar* selected = nullptr;
    if (!error && range && range->end_offset > range->start_offset)
      selected =
          call(error, [&](GError** e) { return atspi_text_get_text(text, range->start_offset, range->end_offset, e); });
    g_free(range);
    g_object_unref(text);
    if (error) {
      g_free(selected);
      return {std::nullopt, error};
    }
    return {AxValue(owned_text(selected)), 0};
  }

  // The application's active window, or its first window.
  AxRead window_read(bool focused) {
    for (auto& child : children("AXWindows")) {
      auto* element = static_cast<AtspiElement*>(child.get());
      if (!focused || element->has_state(ATSPI_STATE_ACTIVE)) return {AxValue(child), 0};
    }
    return {std::nullopt, 0};
  }

  // The element with the keyboard focus in the active window: one query of
  // the window's collection where the toolkit serves it, else a bounded walk
  // of the elements on screen. No value when nothing has the focus.
  AxRead focused_read() {
    auto window = window_read(true);
    if (!window.value) return {std::nullopt, window.error ? window.error : kAxNoValue};
    auto* active = static_cast<AtspiElement*>(std::get<std::shared_ptr<AxElement>>(*window.value).get());
    if (health_->hung) return {std::nullopt, kAxCannotComplete};
    if (AtspiCollection* collection = atspi_accessible_get_collection_iface(active->object_)) {
      AtspiStateSet* states = atspi_state_set_new(nullptr);
      atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
      AtspiMatchRule* rule =
          atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                               ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
      int error = 0;
      GArray* found = call(error, [&](GError** e) {
        return atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, e);
      });
      g_object_unref(rule);
      g_object_unref(states);
      g_object_unref(collection);
      if (error == kAxCannotComplete) return {std::nullopt, error};
      if (!error && found) {
        std::shared_ptr<AxElement> focused;
        for (guint i = 0; i < found->len; ++i) {
          AtspiAccessible* match = g_array_index(found, AtspiAccessible*, i);
          if (!focused && match)
            focused = std::make_shared<AtspiElement>(match, health_);
          else if (match)
            g_object_unref(match);
        }
        g_array_free(found, TRUE);
        if (focused) return {AxValue(focused), 0};
        return {std::nullopt, kAxNoValue};
      }
      if (found) g_array_free(found, TRUE);
    }
    int budget = kFocusWalkElements;
    if (auto focused = active->focused_below(budget)) return {AxValue(focused), 0};
    return {std::nullopt, health_->hung ? kAxCannotComplete : kAxNoValue};
  }

  // Depth first through the showing elements, at most `budget` of them.
  std::shared_ptr<AxElement> focused_below(int& budget) {
    for (auto& child : children("AXChildren")) {
      if (--budget < 0 || health_->hung) return nullptr;
      auto* element = static_cast<AtspiElement*>(child.get());
      if (element->has_state(ATSPI_STATE_FOCUSED)) return child;
      if (!element->has_state(ATSPI_STATE_SHOWING)) continue;
      if (auto found = element->focused_below(budget)) return found;
    }
    return nullptr;
  }

  AtspiAccessible* object_;
  std::shared_ptr<AppHealth> health_;
};

// The library follows the applications' change signals to keep its cache.
// This thread runs no main loop and clears the cache at every call, and a
// signal handled while a call waits for its answer can make the library
// call again from inside its own dispatch, which never returns. So the
// signals are not asked for.
void stop_event_delivery() {
  DBusConnection* bus = atspi_get_a11y_bus();
  if (!bus) return;
  static constexpr const char* kRules[] = {
      "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
      "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
      "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
      "type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
      "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
  };
  for (const char* rule : kRules) dbus_bus_remove_match(bus, rule, nullptr);
  dbus_connection_flush(bus);
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(std::shared_ptr<Workspace> workspace)
    : workspace_(std::move(workspace)), thread_(std::make_unique<support::BlockingPool>(1)) {
  support::asio::post(thread_->executor(), [] { support::set_thread_name("accessibility"); });
}

AtspiAccessibility::~AtspiAccessibility() {
  // The library's state belongs to the thread: it ends there, then the
  // thread is joined.
  support::asio::post(thread_->executor(), [this] {
    if (started_ == 1) atspi_exit();
  });
  thread_.reset();
}

bool AtspiAccessibility::ensure_started() {
  if (started_ < 0) {
    const int result = atspi_init();  // 0: started, 1: already started
    started_ = result == 0 || result == 1 ? 1 : 0;
    if (started_ == 1) {
      atspi_set_timeout(kCallLimitMs, kCallLimitMs);
      stop_event_delivery();
    }
  }
  return started_ == 1;
}

bool AtspiAccessibility::trusted() {
  if (!ensure_started()) return false;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return false;
  GError* error = nullptr;
  atspi_accessible_get_child_count(desktop, &error);
  g_object_unref(desktop);
  if (error) {
    g_error_free(error);
    return false;
  }
  return true;
}

std::optional<AxApplication> AtspiAccessibility::frontmost_application() {
  if (!ensure_started() || !workspace_) return std::nullopt;
  const auto pid = workspace_->frontmost_pid();
  if (!pid) return std::nullopt;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  std::optional<AxApplication> found;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(desktop, &error);
  for (int i = 0; !error && i < count && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (error || !app) break;
    GError* pid_error = nullptr;
    const auto app_pid = atspi_accessible_get_process_id(app, &pid_error);
    if (pid_error) g_error_free(pid_error);
    if (!pid_error && static_cast<std::int32_t>(app_pid) == *pid) {
      // A fresh view each call: nothing cached from an earlier one. The
      // cache itself stays on: without it the library's own handling of a
      // change signal calls the application from inside the dispatch that
      // waits for another answer, and never returns.
      atspi_accessible_clear_cache(app);
      AxApplication application;
      application.pid = *pid;
      for (const auto& running : workspace_->running_apps())
        if (running.pid == *pid && !running.name.empty()) application.name = running.name;
      auto element = std::make_shared<AtspiElement>(app, std::make_shared<AppHealth>());
      if (!application.name) {
        if (auto name = element->attribute("AXTitle"); name.value)
          if (const auto* text = std::get_if<std::string>(&*name.value); text && !text->empty())
            application.name = *text;
      }
      application.element = std::move(element);
      found = std::move(application);
      continue;
    }
    g_object_unref(app);
  }
  if (error) g_error_free(error);
  g_object_unref(desktop);
  return found;
}

}  // namespace tessik::platform
