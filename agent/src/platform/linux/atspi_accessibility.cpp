/*
 * Finds an application in the AT-SPI desktop by process id and wraps its accessible objects as
 * elements that read, walk and press its interface. A lookup starts the library on first use,
 * scans the desktop's children and hands back a root element; elements reached from that root
 * share its health record. Remote reads made through the error-catching helper set that record's
 * flag on a time-out, and later reads then give up early. The library's state belongs to the
 * single worker thread, so start, calls and exit all have to run there.
 */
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
  // Set by a time-out and not cleared again; application() makes a new record for each element it
  // returns, so the next lookup starts afresh.
  bool hung = false;
};

// Recognises a time-out by the wording of the message, with upper and lower case distinguished. A
// time-out worded otherwise counts as an ordinary failure and leaves the application marked as
// answering.
bool timed_out(const GError* error) {
  if (!error || !error->message) return false;
  const std::string_view m = error->message;
  return m.find("NoReply") != std::string_view::npos || m.find("Timeout") != std::string_view::npos ||
         m.find("timed out") != std::string_view::npos || m.find("did not receive a reply") != std::string_view::npos;
}

// Takes ownership of `text` and frees it, so the caller must not use it again. Null becomes an
// empty string; callers that must tell the two apart test for null first.
std::string owned_text(gchar* text) {
  if (!text) return {};
  std::string out = support::decode_utf8_lossy(text);
  g_free(text);
  return out;
}

// Decides which children of an application count as windows when the active or first window is
// looked for. Children with other roles are passed over there, though children() still lists them.
bool is_window_role(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_ALERT;
}

// Why a call failed, as AT-SPI put it; none while every call succeeded.
using Failure = std::optional<std::string>;

constexpr std::string_view kHungText = "the application did not answer in time";

// One accessible object of an application. It owns one reference to the object, taken over at
// construction and released by the destructor, which is why copying is deleted: two owners would
// release the same reference twice. The health record is shared with the elements made from this
// one.
class AtspiElement final : public AxElement, public std::enable_shared_from_this<AtspiElement> {
 public:
  AtspiElement(AtspiAccessible* object, std::shared_ptr<AppHealth> health)
      : object_(object), health_(std::move(health)) {}
  ~AtspiElement() override { g_object_unref(object_); }
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  std::optional<std::string> role() override {
    if (health_->hung) return std::nullopt;
    Failure failure;
    const auto role = call(failure, [&](GError** e) { return atspi_accessible_get_role(object_, e); });
    if (failure) return std::nullopt;
    // The state is needed because the role alone does not tell a one-line text field from a text
    // area.
    return std::string(ax_role(role, has_state(ATSPI_STATE_MULTI_LINE)));
  }
  std::optional<std::string> title() override {
    return text_read([&](GError** e) { return atspi_accessible_get_name(object_, e); });
  }
  std::optional<std::string> description() override {
    return text_read([&](GError** e) { return atspi_accessible_get_description(object_, e); });
  }
  std::optional<bool> enabled() override { return state_read(ATSPI_STATE_ENABLED); }

  std::optional<Rect> frame() override {
    // After a time-out no further request is sent, so reading many properties of a hung
    // application does not wait for each.
    if (health_->hung) return std::nullopt;
    AtspiComponent* component = atspi_accessible_get_component_iface(object_);
    if (!component) return std::nullopt;
    Failure failure;
    AtspiRect* rect =
        call(failure, [&](GError** e) { return atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, e); });
    g_object_unref(component);
    if (failure || !rect) {
      // g_free accepts null, so this serves both a failed call and a missing rectangle.
      g_free(rect);
      return std::nullopt;
    }
    Rect out{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
             static_cast<double>(rect->height)};
    g_free(rect);
    // For example, a width of -1 gives none, while a width of 0 is still returned as a frame.
    if (out.width < 0 || out.height < 0) return std::nullopt;  // no extents known
    return out;
  }

  std::vector<std::shared_ptr<AxElement>> children() override { return child_elements(false); }

  // Performs the element's first action and reports success only when the application confirms it.
  // A failed call is reported with AT-SPI's own text, ahead of the checks on the count and the
  // result, since those values mean nothing after an error.
  Status press() override {
    if (health_->hung) return Error{std::string(kHungText)};
    AtspiAction* actions = atspi_accessible_get_action_iface(object_);
    if (!actions) return fail("the element has no action");
    Failure failure;
    const int count = call(failure, [&](GError** e) { return atspi_action_get_n_actions(actions, e); });
    gboolean done = FALSE;
    // The default action is the first one.
    if (!failure && count > 0) done = call(failure, [&](GError** e) { return atspi_action_do_action(actions, 0, e); });
    // The interface is released before the results are examined, so none of the returns below has
    // to do it.
    g_object_unref(actions);
    if (failure) return Error{std::move(*failure)};
    if (count <= 0) return fail("the element has no action");
    if (!done) return fail("the application did not perform the action");
    return {};
  }

  // Calls `fn` with an error slot; a failure keeps AT-SPI's text in
  // `failure`, and a time-out marks the application as hung.
  template <class Fn>
  auto call(Failure& failure, Fn fn) -> decltype(fn(static_cast<GError**>(nullptr))) {
    // The value is returned even after an error, so callers must look at `failure` before using
    // it. A success does not clear an earlier failure, which lets a method make several calls with
    // one `failure` and test it between them.
    GError* error = nullptr;
    auto value = fn(&error);
    if (error) {
      if (timed_out(error)) health_->hung = true;
      failure = error->message ? support::decode_utf8_lossy(error->message) : std::string("the call failed");
      g_error_free(error);
    }
    return value;
  }

  // Tries the sources in a fixed order: text contents, then a numeric value, then the checked
  // state of a check box, radio button or toggle button as 1 or 0. An element with none of these
  // has no value.
  std::optional<AxValue> value() override {
    if (health_->hung) return std::nullopt;
    Failure failure;
    const auto role = call(failure, [&](GError** e) { return atspi_accessible_get_role(object_, e); });
    // The role is tested before any contents are requested, so a password is not fetched at all.
    // When the role cannot be read the method stops too, because the element might be a password
    // field.
    if (failure || role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    if (AtspiText* text = atspi_accessible_get_text_iface(object_)) {
      const int count = call(failure, [&](GError** e) { return atspi_text_get_character_count(text, e); });
      gchar* contents = nullptr;
      // The end offset is the smaller of the length and the limit: 40 characters are read as 0 to
      // 40, and 1000 as 0 to 256.
      if (!failure)
        contents =
            call(failure, [&](GError** e) { return atspi_text_get_text(text, 0, std::min(count, kValueChars), e); });
      g_object_unref(text);
      if (failure) {
        g_free(contents);
        return std::nullopt;
      }
      // A null text without an error becomes an empty string here, so an empty field has a value
      // and an unreadable one has none.
      return AxValue(owned_text(contents));
    }
    if (AtspiValue* value = atspi_accessible_get_value_iface(object_)) {
      const double current = call(failure, [&](GError** e) { return atspi_value_get_current_value(value, e); });
      g_object_unref(value);
      if (failure) return std::nullopt;
      return AxValue(current);
    }
    if (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON)
      return AxValue(std::int64_t{has_state(ATSPI_STATE_CHECKED) ? 1 : 0});
    return std::nullopt;
  }

  // Reads the first selection only. None means that the element has no text interface or a call
  // failed; an empty string means that nothing is selected.
  std::optional<std::string> selected_text() override {
    if (health_->hung) return std::nullopt;
    AtspiText* text = atspi_accessible_get_text_iface(object_);
    if (!text) return std::nullopt;
    Failure failure;
    AtspiRange* range = call(failure, [&](GError** e) { return atspi_text_get_selection(text, 0, e); });
    gchar* selected = nullptr;
    // Offsets 3 and 8 fetch five characters; 5 and 5 are an empty range, so no second call is made
    // and the result is an empty string.
    if (!failure && range && range->end_offset > range->start_offset)
      selected = call(failure,
                      [&](GError** e) { return atspi_text_get_text(text, range->start_offset, range->end_offset, e); });
    g_free(range);
    g_object_unref(text);
    if (failure) {
      g_free(selected);
      return std::nullopt;
    }
    return owned_text(selected);
  }

  std::shared_ptr<AxElement> focused_window() override { return window(true); }
  std::shared_ptr<AxElement> main_window() override { return window(false); }

  // The element with the keyboard focus in the active window: one query of
  // the window's collection where the toolkit serves it, else a bounded walk
  // of the elements on screen. Null when nothing has the focus.
  std::shared_ptr<AxElement> focused_element() override {
    auto focused_window = window(true);
    if (!focused_window || health_->hung) return nullptr;
    // The cast holds because window() returns only elements built by child_elements(), which are
    // all of this class.
    auto* active = static_cast<AtspiElement*>(focused_window.get());
    if (AtspiCollection* collection = atspi_accessible_get_collection_iface(active->object_)) {
      // The rule asks for the focused state alone; the null attribute, role and interface
      // arguments put no further condition on a match. The query below stops after one match.
      AtspiStateSet* states = atspi_state_set_new(nullptr);
      atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
      AtspiMatchRule* rule =
          atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                               ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
      Failure failure;
      GArray* found = call(failure, [&](GError** e) {
        return atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, e);
      });
      // The query is over, so its inputs are released here once for every path below.
      g_object_unref(rule);
      g_object_unref(states);
      g_object_unref(collection);
      // A time-out ends the search, since a walk would only put more questions to the same
      // application. Another kind of failure goes on to the walk below.
      if (health_->hung) {
        if (found) g_array_free(found, TRUE);
        return nullptr;
      }
      if (!failure && found) {
        std::shared_ptr<AxElement> focused;
        // The array holds one reference per match. The first goes to the new element and any
        // others are released, because freeing the array does not release the objects in it.
        for (guint i = 0; i < found->len; ++i) {
          AtspiAccessible* match = g_array_index(found, AtspiAccessible*, i);
          if (!focused && match)
            focused = std::make_shared<AtspiElement>(match, health_);
          else if (match)
            g_object_unref(match);
        }
        g_array_free(found, TRUE);
        // A query that succeeds without a match is taken as the answer: this returns null and no
        // walk follows.
        return focused;
      }
      if (found) g_array_free(found, TRUE);
    }
    int budget = kFocusWalkElements;
    return active->focused_below(budget);
  }

 private:
  // The children, or only those that are windows.
  std::vector<std::shared_ptr<AxElement>> child_elements(bool windows_only) {
    std::vector<std::shared_ptr<AxElement>> out;
    if (health_->hung) return out;
    Failure failure;
    // One failure ends the loop, and the children gathered so far are still returned, so a short
    // list does not prove that the application has no more.
    const int count = call(failure, [&](GError** e) { return atspi_accessible_get_child_count(object_, e); });
    for (int i = 0; !failure && i < count; ++i) {
      AtspiAccessible* child =
          call(failure, [&](GError** e) { return atspi_accessible_get_child_at_index(object_, i, e); });
      if (failure || !child) break;
      // The element takes over the child's reference at once, so skipping it below releases the
      // object as well.
      auto element = std::make_shared<AtspiElement>(child, health_);
      if (windows_only) {
        // Kept apart from `failure`, so a child whose role cannot be read is left out without
        // ending the loop over its siblings.
        Failure role_failure;
        const auto role = element->call(role_failure, [&](GError** e) { return atspi_accessible_get_role(child, e); });
        if (role_failure || !is_window_role(role)) continue;
      }
      out.push_back(std::move(element));
    }
    return out;
  }

  // Shared by the name and the description. None stands for a failed call or a null text; an empty
  // text is passed on as an empty string.
  template <class Fn>
  std::optional<std::string> text_read(Fn fn) {
    if (health_->hung) return std::nullopt;
    Failure failure;
    gchar* text = call(failure, fn);
    if (failure || !text) {
      g_free(text);
      return std::nullopt;
    }
    return owned_text(text);
  }

  // Gives false when the state set cannot be had, which suits callers that need a plain yes or no.
  bool has_state(AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(object_);
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
  }

  // Unlike has_state(), keeps "not known" apart from "not set": a missing state set gives none.
  std::optional<bool> state_read(AtspiStateType state) {
    if (health_->hung) return std::nullopt;
    AtspiStateSet* set = atspi_accessible_get_state_set(object_);
    if (!set) return std::nullopt;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
  }

  // The application's active window, or its first window.
  std::shared_ptr<AxElement> window(bool focused) {
    // With `focused` false the first window is taken. With it true a window has to be in the
    // active state, and there is no falling back to the first one, so the result can be null.
    for (auto& child : child_elements(true)) {
      auto* element = static_cast<AtspiElement*>(child.get());
      if (!focused || element->has_state(ATSPI_STATE_ACTIVE)) return child;
    }
    return nullptr;
  }

  // Depth first through the showing elements, at most `budget` of them.
  std::shared_ptr<AxElement> focused_below(int& budget) {
    for (auto& child : children()) {
      // The budget is passed by reference, so all levels of the recursion draw on the same count.
      // Starting from 2000, the 2000th element brings it to 0 and is still examined; the next
      // brings it to -1 and ends the walk.
      if (--budget < 0 || health_->hung) return nullptr;
      auto* element = static_cast<AtspiElement*>(child.get());
      if (element->has_state(ATSPI_STATE_FOCUSED)) return child;
      // The focus is tested first, so a focused element is found even if it is not marked as
      // showing; only what lies below a hidden element is skipped.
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
  // The bus removes a rule by comparing it with those registered, so each text has to describe the
  // same match that the library added.
  static constexpr const char* kRules[] = {
      "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
      "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
      "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
      "type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
      "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
  };
  // With no error slot the request is sent without waiting for an answer, which is why the flush
  // follows.
  for (const char* rule : kRules) dbus_bus_remove_match(bus, rule, nullptr);
  dbus_connection_flush(bus);
}

}  // namespace

// Only names the thread; the library is started by the first call that needs it, on that thread.
AtspiAccessibility::AtspiAccessibility(std::shared_ptr<Workspace> workspace)
    : workspace_(std::move(workspace)), thread_(std::make_unique<support::BlockingPool>(1)) {
  support::asio::post(thread_->executor(), [] { support::set_thread_name("accessibility"); });
}

AtspiAccessibility::~AtspiAccessibility() {
  // The library's state belongs to the thread: it ends there, then the
  // thread is joined.
  support::asio::post(thread_->executor(), [this] {
    // Leaves the library alone when it was never started or failed to start. Reading started_
    // through `this` is valid because the thread is joined before the members are destroyed.
    if (started_ == 1) atspi_exit();
  });
  thread_.reset();
}

// Starts the library once and remembers the outcome: after a failure later calls return false
// without trying again. Must run on the accessibility thread.
bool AtspiAccessibility::ensure_started() {
  if (started_ < 0) {
    const int result = atspi_init();  // 0: started, 1: already started
    started_ = result == 0 || result == 1 ? 1 : 0;
    if (started_ == 1) {
      // The second value is the allowance for applications that have only just started; making it
      // equal gives them no longer wait than others.
      atspi_set_timeout(kCallLimitMs, kCallLimitMs);
      stop_event_delivery();
    }
  }
  return started_ == 1;
}

// Uses counting the desktop's children as a probe: the number is ignored, and only whether the
// call fails matters.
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

// Takes the process id from the workspace and leaves the rest to application(). None when there is
// no workspace, no front process, or no accessible application with that id.
std::optional<AxApplication> AtspiAccessibility::frontmost_application() {
  if (!ensure_started() || !workspace_) return std::nullopt;
  const auto pid = workspace_->frontmost_pid();
  if (!pid) return std::nullopt;
  return application(*pid);
}

std::optional<AxApplication> AtspiAccessibility::application(std::int32_t wanted) {
  if (!ensure_started() || !workspace_) return std::nullopt;
  const std::optional<std::int32_t> pid = wanted;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  std::optional<AxApplication> found;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(desktop, &error);
  // An error or a missing child ends the scan. An application whose process id cannot be read is
  // merely passed over, which is why that call has an error slot of its own.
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
      // The workspace's name is preferred; the accessible title is asked for only when no running
      // application with this id has a name.
      for (const auto& running : workspace_->running_apps())
        if (running.pid == *pid && !running.name.empty()) application.name = running.name;
      auto element = std::make_shared<AtspiElement>(app, std::make_shared<AppHealth>());
      if (!application.name) {
        if (auto name = element->title(); name && !name->empty()) application.name = std::move(*name);
      }
      application.element = std::move(element);
      found = std::move(application);
      // The element now owns the reference to `app`, so the release below must be skipped; `found`
      // then ends the loop.
      continue;
    }
    g_object_unref(app);
  }
  if (error) g_error_free(error);
  g_object_unref(desktop);
  return found;
}

}  // namespace tessik::platform
