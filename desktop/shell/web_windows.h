// The application's five windows, each a GTK window around a web view that
// loads its page from the application's scheme. All views share one web
// context and one web process; each has a content manager of its own, so a
// call that arrives on a window's message handler is known to come from that
// window's page. Every window is made at once; the hidden windows' pages
// load once a shown window's page runs (its first call), so that they do not
// hold up the first page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/invocation.h"
#include "desktop/events/event_hub.h"
#include "desktop/platform/windows.h"

namespace tessik::desktop::shell {

struct WebWindowHooks {
  // A page's call, with the label of the window it came from.
  std::function<void(commands::Invocation, commands::Reply)> on_call;
  // A window's page was (re)loaded, so its event listeners are gone.
  std::function<void(std::string_view label)> on_page_replaced;
  // The user asked to quit from a window (Ctrl+Q).
  std::function<void()> on_quit;
};

class WebWindows final : public platform::Windows, public events::PageSink {
 public:
  // Creates every configured window and starts loading the shown windows'
  // pages; only the windows configured as visible are shown.
  WebWindows(WebKitWebContext* web, WebWindowHooks hooks);
  ~WebWindows() override;
  WebWindows(const WebWindows&) = delete;
  WebWindows& operator=(const WebWindows&) = delete;

  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<std::vector<platform::Monitor>> monitors() override;
  Result<std::optional<platform::Monitor>> primary_monitor() override;
  Status move(std::string_view label, platform::Point position) override;
  Status resize(std::string_view label, platform::Size size) override;
  Status set_click_through(std::string_view label, bool click_through) override;
  Result<platform::Point> outer_position(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;

  void run_script(std::string_view window, std::string script) override;

  // The main window, as the parent of dialogs.
  GtkWindow* main_window() const;

  struct Window;

 private:
  // The hidden windows' pages load once a shown page runs, or this long
  // after the windows were made.
  static constexpr guint kHiddenPagesAtMostAfterSeconds = 5;

  Window* find(std::string_view label) const;
  void load_hidden_pages();
  static void on_composited_changed(GdkScreen* screen, gpointer self);
  // Sees every event before GTK does, to pace the pointer's moves.
  static void on_gdk_event(GdkEvent* event, gpointer self);

  WebWindowHooks hooks_;
  std::vector<std::unique_ptr<Window>> windows_;
  guint hidden_pages_timer_ = 0;
  gulong composited_handler_ = 0;
  bool hidden_pages_requested_ = false;
};

}  // namespace tessik::desktop::shell
