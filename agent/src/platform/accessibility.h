// The accessibility tree of other applications: each element's role (in the
// tools' vocabulary, such as "AXButton" or "AXSecureTextField"), texts, value,
// state, place on screen, children and default action, as typed operations.
// A read that fails reads as no value; a press that fails says why in the
// service's own words. AT-SPI on Linux (platform/linux/atspi_accessibility.h).
//
// Every call to the service and to its elements is made on its own thread:
// run the work with `support::run_blocking(accessibility.thread(), ...)`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/workspace.h"
#include "support/result.h"

namespace tessik::support {
class BlockingPool;
}

namespace tessik::platform {

// An element's value: a text, a truth value, a whole number or a fraction.
using AxValue = std::variant<std::string, bool, std::int64_t, double>;

class AxElement {
 public:
  virtual ~AxElement() = default;
  // The role, such as "AXButton", "AXTextField" or "AXSecureTextField".
  virtual std::optional<std::string> role() = 0;
  virtual std::optional<std::string> title() = 0;
  virtual std::optional<std::string> description() = 0;
  // A text field's text, a slider's number, a check box's 0 or 1; never a
  // password field's contents.
  virtual std::optional<AxValue> value() = 0;
  virtual std::optional<bool> enabled() = 0;
  // The text selected in a text element ("" when nothing is).
  virtual std::optional<std::string> selected_text() = 0;
  // The element's place in global points; none when it cannot be read.
  virtual std::optional<Rect> frame() = 0;
  // Empty when there are none or they cannot be read.
  virtual std::vector<std::shared_ptr<AxElement>> children() = 0;
  // Of an application: its active window, its main (first) window, and the
  // element with the keyboard focus in the active window; null when none.
  virtual std::shared_ptr<AxElement> focused_window() = 0;
  virtual std::shared_ptr<AxElement> main_window() = 0;
  virtual std::shared_ptr<AxElement> focused_element() = 0;
  // Performs the element's default action (a button's press); the error is
  // the service's own text.
  virtual Status press() = 0;
};

// The application in front, as the accessibility service sees it.
struct AxApplication {
  std::optional<std::string> name;
  std::int32_t pid = 0;
  std::shared_ptr<AxElement> element;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // The one thread that talks to the service.
  virtual support::BlockingPool& thread() = 0;
  // Whether the service can be reached at all (on that thread).
  virtual bool trusted() = 0;
  // The application that owns the active window; none when there is no
  // such application (on that thread).
  virtual std::optional<AxApplication> frontmost_application() = 0;
  // The application of this process; none when the service does not know
  // it (on that thread).
  virtual std::optional<AxApplication> application(std::int32_t pid) = 0;
};

}  // namespace tessik::platform
