#include "platform/audio_error.h"

namespace tessik::platform {
namespace {

const char* kind_sentence(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::DeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be using it.";
    case AudioErrorKind::RouteChanged:
      return "The audio route changed. The stream was automatically rerouted to a different device.";
    case AudioErrorKind::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case AudioErrorKind::HostNotAvailable:
      return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case AudioErrorKind::InvalidArgument:
      return "Invalid input or argument.";
    case AudioErrorKind::PermissionDenied:
      return "Permission denied. Grant the required access and retry.";
    case AudioErrorKind::RealtimeDenied:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or "
             "glitches under load.";
    case AudioErrorKind::ResourceLimit:
      return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case AudioErrorKind::StreamInvalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case AudioErrorKind::ConfigNotSupported:
      return "The requested stream configuration is not supported by the device.";
    case AudioErrorKind::OperationNotSupported:
      return "The requested operation is not supported.";
    case AudioErrorKind::Xrun:
      return "A buffer underrun or overrun occurred.";
    case AudioErrorKind::Unclassified:
      return "The audio backend returned an unclassified error.";
    case AudioErrorKind::Other:
      break;
  }
  return "An error occurred.";
}

}  // namespace

std::string AudioError::text() const { return message.empty() ? kind_sentence(kind) : message; }

}  // namespace tessik::platform
