// The recording in progress, at most one, and the begins still opening the
// microphone. One lock. A release that comes while a begin opens the
// microphone is kept, so the recording that begin stores ends at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/dictation/meter_thread.h"
#include "desktop/dictation/mode.h"
#include "dictation/paste/target_app.h"
#include "dictation/recording/recording.h"

namespace tessik::desktop::dictation {

struct Active {
  std::string id;
  std::unique_ptr<tessik::dictation::Recording> recording;
  std::optional<tessik::dictation::TargetApp> target;
  std::shared_ptr<std::atomic<bool>> stop;  // ends the level meter
  Mode mode = Mode::Dictate;
  bool resume_voice = false;  // beginning it paused voice listening
  // Last, so it goes first: its thread ends before the recording it reads.
  std::unique_ptr<MeterThread> meter;
};

class Capture {
 public:
  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Ends a recording still running: its level meter is stopped and waited
  // for, its microphone closed.
  ~Capture();

  // A begin starts opening the microphone; false while one records (a
  // second press changes nothing).
  bool claim();
  // The begin that claimed could not open it.
  void abandon();
  // The begin that claimed stores its recording. What it replaces (an
  // overlapping begin's, whose duty to resume voice it takes over), and
  // whether a release came meanwhile.
  struct Stored {
    std::optional<Active> replaced;
    bool release_waiting = false;
  };
  Stored store(Active active);
  // Gives the recording `id` its meter; a meter whose recording ended
  // meanwhile is left in `meter`, for the caller to stop with no lock held.
  void attach(const std::string& id, std::unique_ptr<MeterThread>& meter);

  // The recording in progress, out; none while none records. A release
  // taking none while a begin opens the microphone is kept for that begin.
  std::optional<Active> take_on_release();
  std::optional<Active> take();

  // The level of the recording `id`; none once it has ended.
  std::optional<float> level(const std::string& id) const;
  bool recording() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Active> active_;
  int beginning_ = 0;
  bool release_waiting_ = false;
};

}  // namespace tessik::desktop::dictation
