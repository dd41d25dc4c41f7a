// The accessibility tree of other applications, in the vocabulary the tools
// speak: attributes by name ("AXRole", "AXTitle", "AXValue",
// "AXDescription", "AXEnabled", "AXChildren", "AXWindows",
// "AXFocusedWindow", "AXMainWindow", "AXMinimized", "AXSelectedText"),
// roles such as "AXButton", actions such as "AXPress", and failures as
// negative error codes. AT-SPI on Linux (platform/linux/atspi_accessibility.h).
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

// Failure codes of accessibility calls.
inline constexpr int kAxFailure = -25200;
inline constexpr int kAxCannotComplete = -25204;  // the application did not answer in time
inline constexpr int kAxAttributeUnsupported = -25205;
inline constexpr int kAxActionUnsupported = -25206;
inline constexpr int kAxApiDisabled = -25211;
inline constexpr int kAxNoValue = -25212;

class AxElement;

// An attribute's value: a text, a truth value, a number or an element.
using AxValue = std::variant<std::string, bool, std::int64_t, double, std::shared_ptr<AxElement>>;

// What reading an attribute gave: a value, nothing (the element has no such
// value), or a failure code.
struct AxRead {
  std::optional<AxValue> value;
  int error = 0;
};

class AxElement {
 public:
  virtual ~AxElement() = default;
  virtual AxRead attribute(std::string_view name) = 0;
  // "AXPosition" and "AXSize" together, in global points; none when either
  // cannot be read.
  virtual std::optional<Rect> frame() = 0;
  // An attribute read as a list of elements; empty when it is missing,
  // fails or is not a list.
  virtual std::vector<std::shared_ptr<AxElement>> children(std::string_view name) = 0;
  // 0, or the failure code.
  virtual int perform(std::string_view action) = 0;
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
};

}  // namespace tessik::platform
