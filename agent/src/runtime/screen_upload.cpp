/*
 * Brackets one screenshot upload with a start and a finish call, both made after the runtime's
 * observer lock is released.
 */
#include "runtime/screen_upload.h"

#include "runtime/tool_runtime.h"

namespace tessik::runtime {

ScreenUpload::ScreenUpload(std::shared_ptr<ToolRuntime> runtime) : runtime_(std::move(runtime)) {
  if (auto observer = runtime_->screen_observer()) observer->screen_upload_started();
}

ScreenUpload::~ScreenUpload() {
  // A moved-from guard stays silent, so a moved upload is reported finished once.
  if (!runtime_) return;
  if (auto observer = runtime_->screen_observer()) observer->screen_upload_finished();
}

}  // namespace tessik::runtime
