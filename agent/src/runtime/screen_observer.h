// What the desktop shell learns about screenshots, so it can show that the
// screen is being looked at. The shell implements it; the runtime holds one.
#pragma once

namespace tessik::runtime {

class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // A screenshot capture begins.
  virtual void screen_capture_started() = 0;
  // A screenshot upload to the cloud begins.
  virtual void screen_upload_started() = 0;
  // That upload ended, whatever its outcome.
  virtual void screen_upload_finished() = 0;
};

}  // namespace tessik::runtime
