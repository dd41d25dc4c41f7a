// An accessibility tree that the test builds: elements with attributes,
// children and a press answer, and a front application holding them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "support/async.h"

namespace tessik::test {

class FakeElement final : public platform::AxElement {
 public:
  std::map<std::string, platform::AxValue, std::less<>> attributes;
  std::vector<std::shared_ptr<platform::AxElement>> kids;
  std::optional<platform::Rect> rect;
  int press_answer = 0;
  int presses = 0;

  static std::shared_ptr<FakeElement> make(std::string role, std::string title = {}) {
    auto e = std::make_shared<FakeElement>();
    e->attributes["AXRole"] = std::move(role);
    if (!title.empty()) e->attributes["AXTitle"] = std::move(title);
    return e;
  }
  std::shared_ptr<FakeElement> add(std::shared_ptr<FakeElement> child) {
    kids.push_back(child);
    return child;
  }

  platform::AxRead attribute(std::string_view name) override {
    const auto found = attributes.find(name);
    if (found == attributes.end()) return {std::nullopt, platform::kAxNoValue};
    return {found->second, 0};
  }
  std::optional<platform::Rect> frame() override { return rect; }
  std::vector<std::shared_ptr<platform::AxElement>> children(std::string_view name) override {
    if (name == "AXChildren") return kids;
    return {};
  }
  int perform(std::string_view) override {
    ++presses;
    return press_answer;
  }
};

class FakeAccessibility final : public platform::Accessibility {
 public:
  bool reachable = true;
  std::optional<platform::AxApplication> front;

  support::BlockingPool& thread() override { return thread_; }
  bool trusted() override { return reachable; }
  std::optional<platform::AxApplication> frontmost_application() override { return front; }

 private:
  support::BlockingPool thread_{1};
};

}  // namespace tessik::test
