/*
 * Reads the selection of the application in front and puts text into it. Reading tries
 * accessibility first, then the PRIMARY selection, then the copy keys. Pasting borrows the
 * clipboard, presses the paste keys and puts the old content back, or types the text where the
 * clipboard cannot be used. Both wait for held modifiers before sending a chord, and the waits
 * block the calling thread. Workspace, input, accessibility and clipboard may each be missing; the
 * clock and the sleep function must be set.
 */
#include "desktop/dictation/desktop_focused_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <future>

#include "dictation/paste/paste_route.h"
#include "support/async.h"
#include "support/text.h"

namespace tessik::desktop::dictation {

using tessik::dictation::TargetApp;
using tessik::platform::Selection;
using namespace std::chrono_literals;

namespace {

constexpr auto kModifierLimit = 1500ms;
constexpr auto kModifierPoll = 15ms;
constexpr auto kRefocusLimit = 800ms;
constexpr auto kRefocusPoll = 20ms;
constexpr auto kPastePause = 250ms;
constexpr auto kCopyLimit = 200ms;
constexpr auto kCopyPoll = 10ms;
// How long the application that holds a selection has to hand it over.
constexpr auto kSelectionReadLimit = 1000ms;

// Runs `fn` on the pool's thread and waits for its value.
template <class F>
std::invoke_result_t<F> run_on(support::BlockingPool& pool, F fn) {
  // get() below blocks until fn has run and rethrows what it threw. Called from the pool's only
  // thread, this would wait for ever, as the posted task could not start.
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

// The keys go to whichever window has focus when they are sent; if that is
// no longer the application this paste began with, they are not sent.
Status still_in_front(const std::optional<TargetApp>& front, const std::optional<TargetApp>& now_front) {
  // Only the pid counts, and a front that was unknown at the start passes, as there is nothing to
  // compare with.
  if (front && (!now_front || now_front->pid != front->pid))
    return fail("{} did not come back to the front", front->name.empty() ? "the front app" : front->name);
  return {};
}

}  // namespace

std::optional<std::string> application_key(const tessik::platform::RunningApp& app) {
  if (!app.app_id || app.app_id->empty()) return std::nullopt;
  return lower_ascii(*app.app_id);
}

std::optional<tessik::platform::Terminal> as_terminal(const TargetApp& app) {
  return tessik::platform::as_terminal(app.key.value_or(std::string()), app.name);
}

bool is_terminal(const TargetApp& app) { return as_terminal(app).has_value(); }

DesktopFocusedApp::DesktopFocusedApp(FocusedAppParts parts) : parts_(std::move(parts)) {}

std::optional<TargetApp> DesktopFocusedApp::app_with_pid(std::int32_t pid) {
  // The workspace is not tested here; frontmost_app() and refocus() do so before they call.
  for (const auto& app : parts_.workspace->running_apps())
    if (app.pid == pid) return TargetApp{app.name, application_key(app), app.pid, 0};
  return std::nullopt;
}

std::optional<TargetApp> DesktopFocusedApp::frontmost_app() {
  if (!parts_.workspace) return std::nullopt;
  auto pid = parts_.workspace->frontmost_pid();
  if (!pid) return std::nullopt;
  if (auto app = app_with_pid(*pid)) return app;
  // An application missing from the running list still counts as the target, with an empty name
  // and no key: the pid is enough for still_in_front().
  return TargetApp{"", std::nullopt, *pid, 0};
}

Status DesktopFocusedApp::refocus(const TargetApp& target) {
  if (!parts_.workspace) return fail("could not bring {} back to the front", target.name);
  if (parts_.workspace->frontmost_pid() == target.pid) return {};
  if (!app_with_pid(target.pid)) return fail("{} is no longer running", target.name);
  if (!parts_.workspace->activate(target.pid)) return fail("could not bring {} back to the front", target.name);
  // A successful activate() does not show that focus has moved, so the front is polled every 20 ms
  // until 800 ms are up, about 40 looks.
  const std::uint64_t deadline = parts_.clock->now_ms() + static_cast<std::uint64_t>(kRefocusLimit.count());
  for (;;) {
    if (parts_.clock->now_ms() >= deadline) return fail("{} did not come back to the front", target.name);
    if (parts_.workspace->frontmost_pid() == target.pid) return {};
    parts_.sleep(kRefocusPoll);
  }
}

void DesktopFocusedApp::wait_for_modifiers() {
  if (!parts_.modifiers_held) return;
  // A key the user still holds, such as the shortcut's own, would join the chord sent next. The
  // wait ends after 1500 ms even if one is still down.
  const std::uint64_t deadline = parts_.clock->now_ms() + static_cast<std::uint64_t>(kModifierLimit.count());
  while (parts_.modifiers_held() && parts_.clock->now_ms() < deadline) parts_.sleep(kModifierPoll);
}

Status DesktopFocusedApp::press_chord(char32_t key, bool with_shift) {
  if (!parts_.input) return fail("cannot start keyboard and mouse control: no input synthesis");
  auto handle = parts_.input->open();
  if (!handle) return fail("cannot start keyboard and mouse control: {}", handle.error());
  auto& input = **handle;
  std::vector<tessik::platform::Key> modifiers{tessik::platform::NamedKey::Control};
  if (with_shift) modifiers.push_back(tessik::platform::NamedKey::Shift);
  // Asked before any key goes down, so a refusal leaves nothing to release.
  if (auto free = input.check_shortcut(modifiers, key); !free) return fail("cannot press Command: {}", free.error());
  if (auto down = input.press(tessik::platform::NamedKey::Control); !down)
    return fail("cannot press Command: {}", down.error());
  if (with_shift) {
    // Control is already down here and must be let go before leaving, or it would stay pressed for
    // whatever is typed next.
    if (auto down = input.press(tessik::platform::NamedKey::Shift); !down) {
      (void)input.release(tessik::platform::NamedKey::Control);
      return fail("cannot press Shift: {}", down.error());
    }
  }
  // The outcome is kept, not returned, until the modifiers are up again, in the reverse of the
  // order they went down.
  auto clicked = input.click(key);
  if (with_shift) (void)input.release(tessik::platform::NamedKey::Shift);
  (void)input.release(tessik::platform::NamedKey::Control);
  if (!clicked) return fail("cannot press {}: {}", static_cast<char>(key), clicked.error());
  return {};
}

// There are three kinds of answer besides the text. An outer nullopt means this way cannot tell,
// and selected_text() tries the next; an error ends the search; an inner nullopt means the field
// was read and nothing is selected.
std::optional<Result<std::optional<std::string>>> DesktopFocusedApp::accessible_selection() {
  if (!parts_.accessibility) return std::nullopt;
  return run_on(parts_.accessibility->thread(), [&]() -> std::optional<Result<std::optional<std::string>>> {
    if (!parts_.accessibility->trusted()) return std::nullopt;
    auto app = parts_.accessibility->frontmost_application();
    if (!app || !app->element) return std::nullopt;
    auto element = app->element->focused_element();
    if (!element) return std::nullopt;
    // An error, not nullopt: nullopt would send selected_text() on to PRIMARY and the copy keys
    // for the same password field.
    if (element->role() == "AXSecureTextField")
      return Result<std::optional<std::string>>(
          fail("The focused field is a password field; Tessik does not read it."));
    auto text = element->selected_text();
    if (!text) return std::nullopt;
    // Empty text is a definite answer and stops the search, unlike missing text just above.
    if (text->empty()) return Result<std::optional<std::string>>(std::optional<std::string>{});
    return Result<std::optional<std::string>>(std::optional<std::string>{*text});
  });
}

std::optional<std::string> DesktopFocusedApp::primary_selection(const TargetApp& front) {
  // PRIMARY holds whatever was selected last anywhere; it is this
  // application's selection only while one of its windows owns it.
  if (!parts_.clipboard || parts_.clipboard->owner_pid(Selection::Primary) != front.pid) return std::nullopt;
  auto text = parts_.clipboard->read_text(Selection::Primary, kSelectionReadLimit);
  if (!text || !*text || (*text)->empty()) return std::nullopt;
  return std::move(**text);
}

Result<std::optional<std::string>> DesktopFocusedApp::copied_selection() {
  using Text = std::optional<std::string>;
  if (!parts_.clipboard) return Text{};
  auto& clipboard = *parts_.clipboard;
  wait_for_modifiers();
  auto snapshot = clipboard.snapshot();
  if (!snapshot) return Error{snapshot.failure().detail};
  // The copy keys make the application take the clipboard, and what it held
  // could not all be put back.
  if (!snapshot->complete())
    return fail("the selection could not be copied without losing what the clipboard holds ({})", snapshot->left_out);
  // Counted before the keys are pressed; taken afterwards, it could already include a quick copy,
  // and the loop would wait for a change that had come.
  const std::uint64_t before = clipboard.change_count();
  TESSIK_TRY(press_chord(U'c', false));
  const std::uint64_t deadline = parts_.clock->now_ms() + static_cast<std::uint64_t>(kCopyLimit.count());
  while (clipboard.change_count() == before) {
    // Nothing was copied: the clipboard is as it was.
    if (parts_.clock->now_ms() >= deadline) return Text{};
    parts_.sleep(kCopyPoll);
  }
  // Read before the restore, which replaces the copied text.
  auto copied = clipboard.read_text(Selection::Clipboard, kSelectionReadLimit);
  (void)clipboard.restore(*snapshot, std::nullopt);
  // Whitespace alone counts as no selection, but other text goes back with its surrounding spaces
  // untouched.
  if (!copied || !*copied || support::trim_unicode(**copied).empty()) return Text{};
  return std::move(*copied);
}

Result<std::optional<std::string>> DesktopFocusedApp::selected_text() {
  auto front = frontmost_app();
  if (!front) return fail("no frontmost application was found");
  if (auto read = accessible_selection()) return std::move(*read);
  if (auto primary = primary_selection(*front)) return std::optional<std::string>{std::move(*primary)};
  // Copy keys would interrupt a terminal's program.
  if (is_terminal(*front)) return std::optional<std::string>{};
  return copied_selection();
}

// The way in when the clipboard is not used. why_typed becomes part of the error sentences, so it
// must read on after "the text was not pasted:".
Status DesktopFocusedApp::type_text(const std::optional<TargetApp>& front, std::string_view text,
                                    std::string_view why_typed, const tessik::support::MayGoOn& stop) {
  using tessik::dictation::kLongestTyping;
  TESSIK_TRY(still_in_front(front, frontmost_app()));
  // The terminal check, the time estimate and the typing all use this form, so what is checked is
  // what is sent.
  const std::string typed = tessik::dictation::typed_form(text);
  if (front && is_terminal(*front))
    if (auto typable = tessik::platform::typable_into_terminal(typed); !typable)
      return fail("the text was not pasted: {}, and {}", why_typed, typable.error());
  if (!parts_.input) return fail("cannot start keyboard and mouse control: no input synthesis");
  auto handle = parts_.input->open();
  if (!handle) return fail("cannot start keyboard and mouse control: {}", handle.error());
  // The estimate comes from the open input handle, so input is opened before it is known whether
  // the text will be typed. Rounding up makes 60.2 s read as 61 s, so the message does not show a
  // time equal to the limit.
  const auto time = (*handle)->typing_time(typed);
  if (time > kLongestTyping)
    return fail("the text was not pasted: {}, and typing it would take about {} s, longer than {} s", why_typed,
                std::chrono::ceil<std::chrono::seconds>(time).count(), kLongestTyping.count());
  return (*handle)->type_into_focus(typed, tessik::platform::AfterText::Nothing, stop);
}

Status DesktopFocusedApp::paste_text(std::string_view text, const tessik::support::MayGoOn& stop) {
  if (text.empty()) return {};
  if (support::count_chars(text) > tessik::dictation::kMaxPasteChars)
    return fail("text is longer than {} characters", tessik::dictation::kMaxPasteChars);
  if (!parts_.clipboard) return fail("could not put the text on the clipboard");
  auto& clipboard = *parts_.clipboard;
  // Taken before the wait for modifiers, so a change of application during the wait or the
  // clipboard work is noticed before any key is sent.
  const auto front = frontmost_app();
  wait_for_modifiers();
  // A terminal that takes no key for the clipboard (a stock xterm reads
  // Ctrl+Shift+V as ^V) gets the text typed, the clipboard left alone.
  if (const auto terminal = front ? as_terminal(*front) : std::nullopt;
      terminal && terminal->paste == tessik::platform::TerminalPaste::NoKey) {
    const std::string why = fmt::format("{} takes no key to paste the clipboard", front->name);
    if (tessik::dictation::has_line_break(text))
      return fail("the text was not pasted: {}, and a text with line breaks is never typed key by key (a line break "
                  "typed into a terminal runs its command)",
                  why);
    return type_text(front, text, why, stop);
  }
  // Every format of what the clipboard holds, to be offered again after.
  auto snapshot = clipboard.snapshot();
  if (!snapshot) return fail("could not put the text on the clipboard");
  // Decided before our text is written: a refusal returns here, and the typed route leaves with
  // nothing to restore.
  const auto route = TESSIK_TRY(tessik::dictation::paste_route(*snapshot, text));
  if (route == tessik::dictation::PasteRoute::Typed)
    return type_text(front, text, fmt::format("pasting would lose what the clipboard holds ({})", snapshot->left_out),
                     stop);
  // A refused write never took the clipboard: what it held is still there.
  auto offer = clipboard.write_text(std::string(text));
  if (!offer) return fail("could not put the text on the clipboard");

  const auto now_front = frontmost_app();
  // Not returned at once on failure: the clipboard has been given our text by now, and the restore
  // below must run either way.
  Status pressed = still_in_front(front, now_front);
  if (pressed) {
    // A terminal gets Ctrl+Shift+V and another window Ctrl+V, judged by the application in front
    // now. stop is not asked on this route; it goes only to typing.
    pressed = press_chord(U'v', now_front && is_terminal(*now_front));
    // Time for the application to ask for the text.
    parts_.sleep(kPastePause);
  }
  // Put back what was there while our text is still what the clipboard
  // holds; what another program wrote meanwhile stays. An empty clipboard is
  // given up rather than left holding our text.
  (void)clipboard.restore(*snapshot, *offer);
  return pressed;
}

}  // namespace tessik::desktop::dictation
