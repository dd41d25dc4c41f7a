#include "desktop/dictation/desktop_focused_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <future>

#include "support/async.h"
#include "support/text.h"

namespace tessik::desktop::dictation {

using tessik::dictation::TargetApp;
using namespace std::chrono_literals;

namespace {

constexpr auto kModifierLimit = 1500ms;
constexpr auto kModifierPoll = 15ms;
constexpr auto kRefocusLimit = 800ms;
constexpr auto kRefocusPoll = 20ms;
constexpr auto kPastePause = 250ms;
constexpr auto kCopyLimit = 200ms;
constexpr auto kCopyPoll = 10ms;

// Window classes and desktop entry ids of terminals, lower-cased; a key
// that contains one of them is a terminal's.
constexpr std::array<std::string_view, 17> kTerminalKeys{
    "terminal", "konsole", "xterm",  "urxvt",  "rxvt",  "alacritty", "kitty",       "tilix", "terminator",
    "wezterm",  "foot",    "st-256", "sakura", "guake", "yakuake",   "terminology", "lxterm"};

// Runs `fn` on the pool's thread and waits for its value.
template <class F>
std::invoke_result_t<F> run_on(support::BlockingPool& pool, F fn) {
  std::packaged_task<std::invoke_result_t<F>()> task(std::move(fn));
  auto done = task.get_future();
  boost::asio::post(pool.executor(), [&task] { task(); });
  return done.get();
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::string> application_key(const tessik::platform::RunningApp& app) {
  if (!app.app_id || app.app_id->empty()) return std::nullopt;
  return lower_ascii(*app.app_id);
}

bool is_terminal(const TargetApp& app) {
  const std::string key = lower_ascii(app.key.value_or(std::string())) + " " + lower_ascii(app.name);
  return std::any_of(kTerminalKeys.begin(), kTerminalKeys.end(),
                     [&](std::string_view t) { return key.find(t) != std::string::npos; });
}

DesktopFocusedApp::DesktopFocusedApp(FocusedAppParts parts) : parts_(std::move(parts)) {}

std::optional<TargetApp> DesktopFocusedApp::app_with_pid(std::int32_t pid) {
  for (const auto& app : parts_.workspace->running_apps())
    if (app.pid == pid) return TargetApp{app.name, application_key(app), app.pid, 0};
  return std::nullopt;
}

std::optional<TargetApp> DesktopFocusedApp::frontmost_app() {
  if (!parts_.workspace) return std::nullopt;
  auto pid = parts_.workspace->frontmost_pid();
  if (!pid) return std::nullopt;
  if (auto app = app_with_pid(*pid)) return app;
  return TargetApp{"", std::nullopt, *pid, 0};
}

Status DesktopFocusedApp::refocus(const TargetApp& target) {
  if (!parts_.workspace) return fail("could not bring {} back to the front", target.name);
  if (parts_.workspace->frontmost_pid() == target.pid) return {};
  if (!app_with_pid(target.pid)) return fail("{} is no longer running", target.name);
  if (!parts_.workspace->activate(target.pid)) return fail("could not bring {} back to the front", target.name);
  const std::uint64_t deadline = parts_.clock->now_ms() + static_cast<std::uint64_t>(kRefocusLimit.count());
  for (;;) {
    if (parts_.clock->now_ms() >= deadline) return fail("{} did not come back to the front", target.name);
    if (parts_.workspace->frontmost_pid() == target.pid) return {};
    parts_.sleep(kRefocusPoll);
  }
}

void DesktopFocusedApp::wait_for_modifiers() {
  if (!parts_.modifiers_held) return;
  const std::uint64_t deadline = parts_.clock->now_ms() + static_cast<std::uint64_t>(kModifierLimit.count());
  while (parts_.modifiers_held() && parts_.clock->now_ms() < deadline) parts_.sleep(kModifierPoll);
}

Status DesktopFocusedApp::press_chord(char32_t key, bool with_shift) {
  if (!parts_.input) return fail("cannot start keyboard and mouse control: no input synthesis");
  auto handle = parts_.input->open();
  if (!handle) return fail("cannot start keyboard and mouse control: {}", handle.error());
  auto& input = **handle;
  if (auto down = input.press(tessik::platform::NamedKey::Control); !down)
    return fail("cannot press Command: {}", down.error());
  if (with_shift) {
    if (auto down = input.press(tessik::platform::NamedKey::Shift); !down) {
      (void)input.release(tessik::platform::NamedKey::Control);
      return fail("cannot press Shift: {}", down.error());
    }
  }
  auto clicked = input.click(key);
  if (with_shift) (void)input.release(tessik::platform::NamedKey::Shift);
  (void)input.release(tessik::platform::NamedKey::Control);
  if (!clicked) return fail("cannot press {}: {}", static_cast<char>(key), clicked.error());
  return {};
}

Result<std::optional<std::string>> DesktopFocusedApp::selected_text() {
  auto front = frontmost_app();
  if (!front) return fail("no frontmost application was found");
  // The accessibility tree first: the focused element's selection, never a
  // password field's.
  if (parts_.accessibility) {
    auto read = run_on(parts_.accessibility->thread(), [&]() -> std::optional<Result<std::optional<std::string>>> {
      if (!parts_.accessibility->trusted()) return std::nullopt;
      auto app = parts_.accessibility->frontmost_application();
      if (!app || !app->element) return std::nullopt;
      auto focused = app->element->attribute("AXFocusedUIElement");
      if (focused.error != 0 || !focused.value) return std::nullopt;
      auto* element = std::get_if<std::shared_ptr<tessik::platform::AxElement>>(&*focused.value);
      if (!element || !*element) return std::nullopt;
      for (std::string_view name : {"AXRole", "AXSubrole"}) {
        auto role = (*element)->attribute(name);
        const auto* text = role.value ? std::get_if<std::string>(&*role.value) : nullptr;
        if (text && *text == "AXSecureTextField")
          return Result<std::optional<std::string>>(
              fail("The focused field is a password field; Tessik does not read it."));
      }
      auto selected = (*element)->attribute("AXSelectedText");
      if (selected.error != 0 || !selected.value) return std::nullopt;
      const auto* text = std::get_if<std::string>(&*selected.value);
      if (!text || text->empty()) return Result<std::optional<std::string>>(std::optional<std::string>{});
      return Result<std::optional<std::string>>(std::optional<std::string>{*text});
    });
    if (read) return std::move(*read);
  }
  // Copy keys would interrupt a terminal's program.
  if (is_terminal(*front)) return std::optional<std::string>{};
  wait_for_modifiers();
  auto before = parts_.read_clipboard();
  TESSIK_TRY(press_chord(U'c', false));
  const std::uint64_t deadline = parts_.clock->now_ms() + static_cast<std::uint64_t>(kCopyLimit.count());
  std::optional<std::string> copied;
  for (;;) {
    auto now = parts_.read_clipboard();
    if (now && before && *now != *before) {
      copied = now->value_or(std::string());
      break;
    }
    if (parts_.clock->now_ms() >= deadline) return std::optional<std::string>{};
    parts_.sleep(kCopyPoll);
  }
  if (before) (void)parts_.write_clipboard(before->value_or(std::string()));
  if (support::trim_unicode(*copied).empty()) return std::optional<std::string>{};
  return copied;
}

Status DesktopFocusedApp::paste_text(std::string_view text) {
  if (text.empty()) return {};
  if (support::count_chars(text) > tessik::dictation::kMaxPasteChars)
    return fail("text is longer than {} characters", tessik::dictation::kMaxPasteChars);
  const auto front = frontmost_app();
  wait_for_modifiers();
  auto snapshot = parts_.read_clipboard();
  const std::string ours(text);
  if (!parts_.write_clipboard(ours)) {
    if (snapshot) (void)parts_.write_clipboard(snapshot->value_or(std::string()));
    return fail("could not put the text on the clipboard");
  }
  Status pressed = press_chord(U'v', front && is_terminal(*front));
  parts_.sleep(kPastePause);
  // Put back what was there, unless another program wrote meanwhile.
  auto now = parts_.read_clipboard();
  if (snapshot && now && *now == std::optional<std::string>(ours))
    (void)parts_.write_clipboard(snapshot->value_or(std::string()));
  return pressed;
}

}  // namespace tessik::desktop::dictation
