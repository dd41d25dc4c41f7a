// An accessibility tree that the test builds: elements with their role,
// texts, value and state, children and a press answer, and a front
// application holding them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "support/async.h"

namespace tessik::test {

// Each query hands back a copy of a public field, so a test shapes the tree by assigning fields,
// and an optional left unset is answered as absent. Nothing here locks, so a field must not be
// changed while another thread may be reading it.
class FakeElement final : public platform::AxElement {
 public:
  std::optional<std::string> role_text, title_text, description_text, selection;
  std::optional<platform::AxValue> current_value;
  std::optional<bool> enabled_flag;
  std::shared_ptr<platform::AxElement> focused_window_element, main_window_element, focused;
  std::vector<std::shared_ptr<platform::AxElement>> kids;
  std::optional<platform::Rect> rect;
  Status press_answer;
  int presses = 0;
  // Called as the children are read, and as a press begins (a test may
  // hold the accessibility thread there).
  std::function<void()> on_children, on_press;

  // An empty title leaves `title_text` unset, so `title()` gives no value, not an empty string.
  static std::shared_ptr<FakeElement> make(std::string role, std::string title = {}) {
    auto e = std::make_shared<FakeElement>();
    e->role_text = std::move(role);
    if (!title.empty()) e->title_text = std::move(title);
    return e;
  }
  // Returns the child, not this element, so chained calls go deeper: `root->add(a)->add(b)` puts
  // `b` under `a`.
  std::shared_ptr<FakeElement> add(std::shared_ptr<FakeElement> child) {
    kids.push_back(child);
    return child;
  }

  std::optional<std::string> role() override { return role_text; }
  std::optional<std::string> title() override { return title_text; }
  std::optional<std::string> description() override { return description_text; }
  std::optional<platform::AxValue> value() override { return current_value; }
  std::optional<bool> enabled() override { return enabled_flag; }
  std::optional<std::string> selected_text() override { return selection; }
  std::optional<platform::Rect> frame() override { return rect; }
  std::vector<std::shared_ptr<platform::AxElement>> children() override {
    // Runs before `kids` is copied, so children the hook adds are already in this answer.
    if (on_children) on_children();
    return kids;
  }
  std::shared_ptr<platform::AxElement> focused_window() override { return focused_window_element; }
  std::shared_ptr<platform::AxElement> main_window() override { return main_window_element; }
  std::shared_ptr<platform::AxElement> focused_element() override { return focused; }
  Status press() override {
    if (on_press) on_press();
    // Counted after the hook returns and whatever `press_answer` holds: a press still held in
    // `on_press` is not in `presses` yet.
    ++presses;
    return press_answer;
  }
};

class FakeAccessibility final : public platform::Accessibility {
 public:
  // Only `trusted()` follows this; the application lookups still answer when it is false.
  bool reachable = true;
  std::optional<platform::AxApplication> front;

  support::BlockingPool& thread() override { return thread_; }
  bool trusted() override { return reachable; }
  // The applications besides the front one, by process.
  std::vector<platform::AxApplication> others;
  std::optional<platform::AxApplication> frontmost_application() override { return front; }
  std::optional<platform::AxApplication> application(std::int32_t pid) override {
    // The front application wins over an entry in `others` with the same pid; among `others` the
    // first match is taken.
    if (front && front->pid == pid) return front;
    for (const auto& app : others)
      if (app.pid == pid) return app;
    return std::nullopt;
  }

 private:
  // Declared last, so it is destroyed first, while `front` and `others` still exist.
  support::BlockingPool thread_{1};
};

}  // namespace tessik::test
