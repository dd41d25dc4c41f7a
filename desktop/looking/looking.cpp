/*
 * Turns the tool runtime's screenshot and upload reports, and the pages' own flag, into the tray
 * icon's title and tooltip. Each source changes its field of the shared state under the mutex,
 * releases it, and then has `apply` work out the whole indicator again. Since `apply` reads the
 * state when it runs, not when it was posted, a late update still writes the current truth.
 */
#include "desktop/looking/looking.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "desktop/app/app.h"
#include "runtime/screen_observer.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"

namespace tessik::desktop::looking {

namespace {

namespace asio = boost::asio;

void report(const Status& applied) {
  if (!applied) fmt::print(stderr, "looking indicator: {}\n", applied.error());
}

// The icon lives on the main thread; the observer is called from the
// threads of the tool calls.
void apply_on_main_thread(App& app) {
  app.main_thread.post([&app] { report(apply(app)); });
}

// Ends the hold of one screenshot, unless a newer screenshot took it over.
asio::awaitable<void> hold(App& app, std::shared_ptr<Looking> looking, std::uint64_t generation) {
  co_await app.sleeper.sleep(kHold);
  {
    std::lock_guard lock(looking->mutex);
    // Screenshot 1 at 0 s and screenshot 2 at 3 s: the first hold wakes at 8 s, finds 2 and leaves
    // it; the second clears it at 11 s.
    if (looking->capture == generation) looking->capture.reset();
  }
  apply_on_main_thread(app);
}

class TrayObserver final : public tessik::runtime::ScreenObserver {
 public:
  TrayObserver(App& app, std::shared_ptr<Looking> looking) : app_(app), looking_(std::move(looking)) {}

  void screen_capture_started() override {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(looking_->mutex);
      // Counted and stored under one lock, so two captures at once cannot leave the older number
      // in `capture`.
      generation = ++looking_->generation;
      looking_->capture = generation;
    }
    apply_on_main_thread(app_);
    app_.events.emit(std::string(events::kScreenCapturedEvent), events::screen_captured());
    // A hold cut short by the runtime's shutdown has nothing left to do.
    asio::co_spawn(app_.runtime.executor(), hold(app_, looking_, generation), [](std::exception_ptr) {});
  }

  void screen_upload_started() override {
    {
      std::lock_guard lock(looking_->mutex);
      ++looking_->uploads_in_flight;
    }
    apply_on_main_thread(app_);
  }

  void screen_upload_finished() override {
    {
      std::lock_guard lock(looking_->mutex);
      // The count is unsigned: a finish without a start would wrap zero to 4294967295 and keep the
      // indicator on.
      if (looking_->uploads_in_flight > 0) --looking_->uploads_in_flight;
    }
    apply_on_main_thread(app_);
  }

 private:
  App& app_;
  std::shared_ptr<Looking> looking_;
};

}  // namespace

void init(App& app, std::shared_ptr<tessik::runtime::ToolRuntime> runtime) {
  // Made even without a runtime, because the `tray_looking` command works on it too.
  app.managed.looking = std::make_shared<Looking>();
  if (runtime) runtime->set_screen_observer(std::make_shared<TrayObserver>(app, app.managed.looking));
}

Status apply(App& app) {
  bool on = false;
  if (const auto& looking = app.managed.looking) {
    std::lock_guard lock(looking->mutex);
    on = looking->on();
  }
  auto& icon = app.managed.tray_icon;
  if (!icon) return fail("the menu bar icon is not available");
  icon->set_title(on ? kLookingTitle : "");
  icon->set_tooltip(on ? kLookingTooltip : kIdleTooltip);
  return {};
}

commands::Outcome tray_looking_command(App& app, const commands::Invocation& call) {
  auto looking = TESSIK_TRY(call.managed(app.managed.looking, "looking"));
  const bool active = TESSIK_TRY(call.arg<bool>("active"));
  {
    std::lock_guard lock(looking->mutex);
    looking->ui_looking = active;
  }
  // The flag stays as set when this fails, so a later `apply` that finds the icon shows it.
  TESSIK_TRY(apply(app));
  return nullptr;
}

}  // namespace tessik::desktop::looking
