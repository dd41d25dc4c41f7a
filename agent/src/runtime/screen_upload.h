// One screenshot upload as the screen observer sees it: made when the upload
// starts (the observer hears `screen_upload_started`), and ending it, on
// every path including cancellation, tells `screen_upload_finished` to the
// observer installed at that moment.
#pragma once

#include <memory>

namespace tessik::runtime {

class ToolRuntime;

class ScreenUpload {
 public:
  explicit ScreenUpload(std::shared_ptr<ToolRuntime> runtime);
  ~ScreenUpload();
  ScreenUpload(ScreenUpload&& other) noexcept = default;
  ScreenUpload& operator=(ScreenUpload&&) = delete;
  ScreenUpload(const ScreenUpload&) = delete;
  ScreenUpload& operator=(const ScreenUpload&) = delete;

 private:
  std::shared_ptr<ToolRuntime> runtime_;  // empty once moved from
};

}  // namespace tessik::runtime
