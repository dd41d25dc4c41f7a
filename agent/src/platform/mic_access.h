// The system's permission to record from the microphone. Linux has no such
// permission for a desktop program (the sound server decides per stream), so
// its implementation always grants; tests use doubles that deny, leave the
// question open, or never answer the prompt.
#pragma once

#include <functional>

namespace tessik::platform {

enum class MicAuthorization { Authorized, Denied, Restricted, NotDetermined, Unavailable };

class MicAccess {
 public:
  virtual ~MicAccess() = default;
  // The system's current answer, found without asking the user.
  virtual MicAuthorization authorization() = 0;
  // Asks the user. `answer` runs at most once, on any thread, possibly long
  // after the caller stopped waiting, or never.
  virtual void request(std::function<void(bool granted)> answer) = 0;
};

class GrantedMicAccess final : public MicAccess {
 public:
  MicAuthorization authorization() override { return MicAuthorization::Authorized; }
  void request(std::function<void(bool)> answer) override { answer(true); }
};

}  // namespace tessik::platform
