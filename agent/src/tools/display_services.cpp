/*
 * Reads and sets the main display's brightness through two functions looked up by name at run
 * time. Both get and set resolve their function afresh through symbol, then call it with the id
 * from options.main_display. No address is kept between calls.
 */
#include "tools/display_services.h"

#include <dlfcn.h>

#include <algorithm>

namespace tessik::tools::system::brightness {

namespace {

using GetBrightness = std::int32_t (*)(std::uint32_t display, float* value);
using SetBrightness = std::int32_t (*)(std::uint32_t display, float value);

// A nonzero status from either function ends up here, with the number kept in the sentence.
Error refused(std::int32_t status) {
  return fail(
      "the main display does not support software brightness control (DisplayServices error {}); only built-in and "
      "Apple displays do",
      status);
}

}  // namespace

// A success is never a null pointer, so callers cast the address without testing it again.
Result<void*> symbol(const DisplayServicesOptions& options, const char* name) {
  // Every call opens the framework again; the system counts the openings and
  // it stays loaded.
  void* framework = ::dlopen(options.framework.c_str(), RTLD_NOW);
  if (!framework)
    return fail(
        "this macOS version does not provide the DisplayServices framework, so brightness cannot be changed "
        "from software");
  void* function = ::dlsym(framework, name);
  if (!function)
    return fail("this macOS version does not export {}, so brightness cannot be changed from software", name);
  return function;
}

Result<float> get(const DisplayServicesOptions& options) {
  auto address = TESSIK_TRY(symbol(options, "DisplayServicesGetBrightness"));
  // The cast is unchecked: the alias must match the function's real signature. main_display is
  // asked only once the lookup has succeeded.
  auto function = reinterpret_cast<GetBrightness>(address);
  float value = 0;
  if (const std::int32_t status = function(options.main_display(), &value); status != 0) return refused(status);
  return std::clamp(value, 0.0f, 1.0f);
}

Status set(const DisplayServicesOptions& options, float value) {
  auto address = TESSIK_TRY(symbol(options, "DisplayServicesSetBrightness"));
  auto function = reinterpret_cast<SetBrightness>(address);
  if (const std::int32_t status = function(options.main_display(), value); status != 0) return refused(status);
  return {};
}

}  // namespace tessik::tools::system::brightness
