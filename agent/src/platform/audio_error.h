// An error of the audio device layer, of a kind the callers can tell apart.
#pragma once

#include <string>

namespace tessik::platform {

enum class AudioErrorKind {
  DeviceBusy,
  RouteChanged,
  DeviceNotAvailable,
  HostNotAvailable,
  InvalidArgument,
  PermissionDenied,
  RealtimeDenied,
  ResourceLimit,
  StreamInvalidated,
  ConfigNotSupported,
  OperationNotSupported,
  Xrun,  // a buffer underrun or overrun
  Unclassified,
  Other,
};

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::Other;
  // The layer's own message; empty when the kind says it all.
  std::string message;

  // The message when there is one, else the sentence of the kind.
  std::string text() const;
};

}  // namespace tessik::platform
