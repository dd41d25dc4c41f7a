// Brightness through macOS's private DisplayServices framework, loaded at
// run time. Where the framework is missing (any computer but a Mac) every
// call fails with "this macOS version does not provide the DisplayServices
// framework, so brightness cannot be changed from software".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/brightness.h"
#include "support/result.h"

namespace tessik::tools::system::brightness {

inline constexpr const char* kFrameworkPath =
    "/System/Library/PrivateFrameworks/DisplayServices.framework/DisplayServices";

struct DisplayServicesOptions {
  std::string framework = kFrameworkPath;
  // The main display's id, as CoreGraphics gives it.
  std::function<std::uint32_t()> main_display = [] { return std::uint32_t{1}; };
};

// The function's address in the framework. The framework stays loaded.
Result<void*> symbol(const DisplayServicesOptions& options, const char* name);

// The main display's brightness, clamped to 0 ... 1.
Result<float> get(const DisplayServicesOptions& options);
Status set(const DisplayServicesOptions& options, float value);

class DisplayServicesBrightness final : public platform::Brightness {
 public:
  explicit DisplayServicesBrightness(DisplayServicesOptions options = {}) : options_(std::move(options)) {}
  Result<float> get() override { return brightness::get(options_); }
  Status set(float value) override { return brightness::set(options_, value); }

 private:
  DisplayServicesOptions options_;
};

}  // namespace tessik::tools::system::brightness
