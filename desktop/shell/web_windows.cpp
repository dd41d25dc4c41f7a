#include "desktop/shell/web_windows.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "desktop/context/app_config.h"
#include "desktop/platform/geometry.h"
#include "desktop/platform/motion_pacer.h"
#include "desktop/shell/page_interface.h"
#include "support/json_write.h"

namespace tessik::desktop::shell {

struct WebWindows::Window {
  const WebWindowHooks* hooks = nullptr;
  // Once a shown window's page is running, the hidden windows' pages load.
  std::function<void()> on_page_running;
  const context::WindowConfig* config = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool page_requested = false;
  // Covered by other windows, as the X server last reported it.
  bool offscreen = false;
  // The pointer's moves reach the view paced (see motion_pacer.h): the move
  // held back, if any, and the timer that hands it on.
  platform::MotionPacer motion;
  GdkEvent* held_move = nullptr;
  guint held_move_timer = 0;
};

namespace {

using Window = WebWindows::Window;

bool is_app_page(const char* uri) {
  const std::string prefix = context::page_url("");
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// Only the application's own pages are loaded; anything else is refused.
bool navigation_allowed(const char* uri) {
  if (!uri) return false;
  if (is_app_page(uri)) return true;
  return std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !navigation_allowed(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

// window.open never makes a window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Closing a window only hides it.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

// Ctrl+Q in the main window quits, as an application menu's Quit would.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q) &&
      window->hooks->on_quit) {
    window->hooks->on_quit();
    return TRUE;
  }
  return FALSE;
}

// alert() and confirm() show the desktop's own message dialogs.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box =
      gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                             webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), std::string(context::kProductName).c_str());
  const int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
  return TRUE;
}

// Tells the page whether its window is covered: the page then keeps its
// motions still (a covered page that animates costs as much as a shown one,
// as WebKit only stops drawing hidden and minimised views).
void tell_offscreen(const Window& w) {
  const std::string script = std::string("document.documentElement.toggleAttribute(\"data-offscreen\", ") +
                             (w.offscreen ? "true" : "false") +
                             ");window.dispatchEvent(new Event(\"tessik:visibility\"));";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The X server reports a window fully covered only when no compositing
// manager redirects the windows; under one, a window always counts as seen.
gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const bool offscreen = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  if (offscreen != window->offscreen) {
    window->offscreen = offscreen;
    tell_offscreen(*window);
  }
  return FALSE;
}

std::int64_t monotonic_ms() { return g_get_monotonic_time() / 1000; }

void hand_on_held_move(Window& w) {
  if (w.held_move_timer) g_source_remove(w.held_move_timer);
  w.held_move_timer = 0;
  if (!w.held_move) return;
  GdkEvent* move = w.held_move;
  w.held_move = nullptr;
  w.motion.handed_on(monotonic_ms());
  gtk_main_do_event(move);
  gdk_event_free(move);
}

void arm_held_move(Window& w);

gboolean on_held_move_due(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.held_move_timer = 0;
  const auto due = w.motion.due();
  if (due && *due > monotonic_ms())
    arm_held_move(w);
  else
    hand_on_held_move(w);
  return G_SOURCE_REMOVE;
}

void arm_held_move(Window& w) {
  const auto due = w.motion.due();
  if (!due || w.held_move_timer) return;
  const auto wait = std::max<std::int64_t>(*due - monotonic_ms(), 0);
  w.held_move_timer = g_timeout_add(static_cast<guint>(wait), on_held_move_due, &w);
}

// Every event for one of the windows passes here before GTK sees it: true
// when it is a move held back. Moves are paced; any other pointer or key
// event first hands on the move held back, so the view sees where the
// pointer is before it is pressed, scrolled or leaves.
bool hold_back(Window& w, GdkEvent* event) {
  switch (event->type) {
    case GDK_MOTION_NOTIFY: {
      const auto buttons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
      if (w.motion.on_move(monotonic_ms(), (event->motion.state & buttons) != 0)) {
        if (w.held_move) gdk_event_free(w.held_move);
        w.held_move = nullptr;
        return false;
      }
      if (w.held_move) gdk_event_free(w.held_move);
      w.held_move = gdk_event_copy(event);
      arm_held_move(w);
      return true;
    }
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_SCROLL:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_LEAVE_NOTIFY:
    case GDK_TOUCH_BEGIN:
      hand_on_held_move(w);
      return false;
    default:
      return false;
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && window->hooks->on_page_replaced) window->hooks->on_page_replaced(window->label);
  if (event == WEBKIT_LOAD_FINISHED && window->offscreen) tell_offscreen(*window);
}

void request_page(Window& w) {
  if (w.page_requested) return;
  w.page_requested = true;
  webkit_web_view_load_uri(w.view, context::page_url(w.config->page).c_str());
}

// A crashed page comes back.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_reload(view);
}

// Keeps a page's reply handle until the core answers, then resolves the
// page's promise with {ok, value} or {ok: false, error}. The envelope
// travels as JSON text: a structured value would lose the key order that
// records such as Status fix.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const commands::Outcome& outcome) {
    nlohmann::ordered_json envelope;
    envelope["ok"] = outcome.ok();
    if (outcome)
      envelope["value"] = outcome.value();
    else
      envelope["error"] = outcome.error();
    const std::string text = support::json::compact(envelope);
    JSCValue* value = jsc_value_new_string(js_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

std::optional<commands::Invocation> read_message(JSCValue* message, const std::string& window) {
  char* text = jsc_value_to_json(message, 0);
  if (!text) return std::nullopt;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!parsed.is_object()) return std::nullopt;
  auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) return std::nullopt;
  commands::Invocation call{.command = command->get<std::string>(), .window = window};
  if (auto args = parsed.find("args"); args != parsed.end() && args->is_object()) call.args = std::move(*args);
  return call;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  auto call = read_message(message, window->label);
  if (!call) {
    pending->send(fail("a call must name its command"));
    return TRUE;
  }
  // Commands are granted only to the application's own pages; a page from
  // anywhere else gets none.
  if (!is_app_page(webkit_web_view_get_uri(window->view))) {
    pending->send(fail("Command {} not allowed by ACL", call->command));
    return TRUE;
  }
  if (window->on_page_running) window->on_page_running();
  window->hooks->on_call(std::move(*call), [pending](commands::Outcome outcome) { pending->send(outcome); });
  return TRUE;
}

// A transparent view is drawn here without OpenGL compositing, where WebKit
// blends each repainted part of the page over what the view showed before
// instead of replacing it: the page therefore paints every part that can
// change opaque, and leaves only its rounded corners transparent. Without a
// compositing manager the X server shows those transparent pixels black, so
// such a window is cut to its rounded outline; with one, the corners blend
// with what lies beneath and the window keeps its whole rectangle.
void shape_corners(Window& w) {
  if (!w.config->corner_radius) return;
  if (gdk_screen_is_composited(gtk_widget_get_screen(w.widget))) {
    gtk_widget_shape_combine_region(w.widget, nullptr);
    return;
  }
  GtkAllocation size{};
  gtk_widget_get_allocation(w.widget, &size);
  // Before its first allocation a window measures one pixel.
  const int width = size.width > 1 ? size.width : w.config->width;
  const int height = size.height > 1 ? size.height : w.config->height;
  cairo_region_t* outline = cairo_region_create();
  for (const auto& row : platform::rounded_outline(width, height, *w.config->corner_radius)) {
    const cairo_rectangle_int_t rect{row.x, row.y, row.width, row.height};
    cairo_region_union_rectangle(outline, &rect);
  }
  gtk_widget_shape_combine_region(w.widget, outline);
  cairo_region_destroy(outline);
}

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) { shape_corners(*static_cast<Window*>(data)); }

void apply_options(Window& w) {
  const auto& c = *w.config;
  GtkWindow* window = GTK_WINDOW(w.widget);
  gtk_window_set_title(window, std::string(c.title).c_str());
  gtk_window_set_default_size(window, c.width, c.height);
  if (c.min_width || c.min_height) {
    GdkGeometry hints{};
    hints.min_width = c.min_width.value_or(0);
    hints.min_height = c.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // A window the user cannot resize takes its child's size, so the page
  // asks for exactly the configured one.
  if (!c.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), c.width, c.height);
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_decorated(window, c.decorations);
  gtk_window_set_keep_above(window, c.always_on_top);
  if (c.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, c.skip_taskbar);
  gtk_window_set_accept_focus(window, c.focusable);
  gtk_window_set_focus_on_map(window, c.focus);
  if (c.transparent) {
    // The page draws its own background, or none at all.
    GdkScreen* screen = gtk_widget_get_screen(w.widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.widget, visual);
    gtk_widget_set_app_paintable(w.widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  }
}

}  // namespace

WebWindows::WebWindows(WebKitWebContext* web, WebWindowHooks hooks) : hooks_(std::move(hooks)) {
  WebKitUserScript* script =
      webkit_user_script_new(std::string(page_interface_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  const std::string handler(kMessageHandler);
  WebKitWebView* first = nullptr;
  // The pages draw flat boxes, text and small pictures. Compositing them
  // through OpenGL cost the web process about 125 MB more and slowed the
  // first page where OpenGL is rendered in software (Mesa's llvmpipe on a
  // machine without a graphics driver, such as a virtual machine or Xvfb);
  // WebKit then draws each page with its own rasteriser.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  for (const auto& config : context::windows()) {
    auto w = std::make_unique<Window>();
    w->hooks = &hooks_;
    w->config = &config;
    w->label = std::string(config.label);
    w->content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(w->content, script);
    g_signal_connect(w->content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                     w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, handler.c_str(), nullptr);

    // The companion views share the first view's web process.
    w->view = WEBKIT_WEB_VIEW(first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager",
                                                   w->content, "related-view", first, nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "web-context", web,
                                                   "user-content-manager", w->content, nullptr));
    if (!first) first = w->view;
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

    w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(w->widget);
    gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
    apply_options(*w);
    g_signal_connect(w->widget, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(w->widget, "key-press-event", G_CALLBACK(on_key_press), w.get());
    gtk_widget_add_events(w->widget, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(w->widget, "visibility-notify-event", G_CALLBACK(on_visibility), w.get());
    if (config.corner_radius) g_signal_connect(w->widget, "size-allocate", G_CALLBACK(on_size_allocate), w.get());
    gtk_widget_show(GTK_WIDGET(w->view));
    // Every window exists from the start, shown or not.
    gtk_widget_realize(w->widget);
    shape_corners(*w);

    // The shown windows' pages load first; the hidden windows' pages share
    // their web process and would only slow the first page down.
    if (config.visible) {
      request_page(*w);
      w->on_page_running = [this] { load_hidden_pages(); };
      gtk_widget_show(w->widget);
    }
    if (config.focus) gtk_window_present(GTK_WINDOW(w->widget));
    windows_.push_back(std::move(w));
  }
  webkit_user_script_unref(script);
  g_object_unref(settings);
  gdk_event_handler_set(on_gdk_event, this, nullptr);
  composited_handler_ = g_signal_connect(gdk_screen_get_default(), "composited-changed",
                                         G_CALLBACK(on_composited_changed), this);
  // Should no shown page ever call, the hidden pages still load.
  hidden_pages_timer_ = g_timeout_add_seconds(
      kHiddenPagesAtMostAfterSeconds,
      [](gpointer self) -> gboolean {
        auto* windows = static_cast<WebWindows*>(self);
        windows->hidden_pages_timer_ = 0;
        windows->load_hidden_pages();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebWindows::on_gdk_event(GdkEvent* event, gpointer self) {
  if (event->any.window) {
    GdkWindow* toplevel = gdk_window_get_toplevel(event->any.window);
    for (auto& w : static_cast<WebWindows*>(self)->windows_)
      if (gtk_widget_get_window(w->widget) == toplevel) {
        if (hold_back(*w, event)) return;
        break;
      }
  }
  gtk_main_do_event(event);
}

void WebWindows::on_composited_changed(GdkScreen*, gpointer self) {
  for (auto& w : static_cast<WebWindows*>(self)->windows_) shape_corners(*w);
}

void WebWindows::load_hidden_pages() {
  if (hidden_pages_requested_) return;
  hidden_pages_requested_ = true;
  if (hidden_pages_timer_) g_source_remove(hidden_pages_timer_);
  hidden_pages_timer_ = 0;
  for (auto& w : windows_) request_page(*w);
}

WebWindows::~WebWindows() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  if (hidden_pages_timer_) g_source_remove(hidden_pages_timer_);
  if (composited_handler_) g_signal_handler_disconnect(gdk_screen_get_default(), composited_handler_);
  for (auto& w : windows_) {
    if (w->held_move_timer) g_source_remove(w->held_move_timer);
    if (w->held_move) gdk_event_free(w->held_move);
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->widget, w.get());
    gtk_widget_destroy(w->widget);
    g_object_unref(w->widget);
    g_object_unref(w->content);
  }
}

WebWindows::Window* WebWindows::find(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

Status WebWindows::show(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  request_page(*w);
  gtk_widget_show(w->widget);
  return {};
}

Status WebWindows::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  gtk_widget_hide(w->widget);
  return {};
}

Status WebWindows::focus(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  gtk_window_present(GTK_WINDOW(w->widget));
  return {};
}

Result<bool> WebWindows::is_visible(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  return static_cast<bool>(gtk_widget_get_visible(w->widget));
}

void WebWindows::run_script(std::string_view window, std::string script) {
  Window* w = find(window);
  if (!w) return;
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

namespace {

// GDK gives a monitor's area in logical points and its scale factor; the
// physical area is their product.
platform::Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const double scale = gdk_monitor_get_scale_factor(monitor);
  return {area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
}

}  // namespace

Result<std::vector<platform::Monitor>> WebWindows::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("there is no display");
  std::vector<platform::Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(monitor));
  return out;
}

Result<std::optional<platform::Monitor>> WebWindows::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("there is no display");
  // X11 names a primary output only when the user chose one; otherwise the
  // first monitor plays that part, as the one the desktop starts on.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<platform::Monitor>{};
  return std::optional<platform::Monitor>{monitor_of(monitor)};
}

Status WebWindows::move(std::string_view label, platform::Point position) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return fail("the position is not a number");
  gtk_window_move(GTK_WINDOW(w->widget), static_cast<int>(std::lround(position.x)),
                  static_cast<int>(std::lround(position.y)));
  return {};
}

Status WebWindows::resize(std::string_view label, platform::Size size) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1 ||
      size.width > 65535 || size.height > 65535)
    return fail("a window cannot be {} x {} points", size.width, size.height);
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  // A window the user cannot resize takes its view's size (see apply_options).
  if (!w->config->resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
  gtk_window_resize(GTK_WINDOW(w->widget), width, height);
  return {};
}

Status WebWindows::set_click_through(std::string_view label, bool click_through) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  // An empty input shape (the X shape extension) passes every pointer event
  // on; no shape at all gives the window its whole area back.
  if (click_through) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(w->widget, nothing);
    cairo_region_destroy(nothing);
  } else {
    gtk_widget_input_shape_combine_region(w->widget, nullptr);
  }
  return {};
}

Result<platform::Point> WebWindows::outer_position(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  const double scale = gtk_widget_get_scale_factor(w->widget);
  int x = 0;
  int y = 0;
  // A shown window is asked of the X server; a hidden one is where it will
  // be put when shown.
  GdkWindow* window = gtk_widget_get_window(w->widget);
  if (window && gtk_widget_get_mapped(w->widget)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(window, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(w->widget), &x, &y);
  }
  return platform::Point{x * scale, y * scale};
}

Result<double> WebWindows::scale_factor(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail("no window is labelled {}", label);
  return static_cast<double>(gtk_widget_get_scale_factor(w->widget));
}

GtkWindow* WebWindows::main_window() const {
  Window* w = find("main");
  return w ? GTK_WINDOW(w->widget) : nullptr;
}

}  // namespace tessik::desktop::shell
