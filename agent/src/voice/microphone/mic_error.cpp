#include "voice/microphone/mic_error.h"

namespace tessik::voice {

std::string MicError::text() const {
  switch (kind_) {
    case Kind::PermissionDenied:
      // On Linux the sound server (or a desktop portal) refuses the stream;
      // the sentence says where that is allowed here.
      return "Microphone access is denied. Allow it in your desktop's privacy settings (Settings > Privacy > "
             "Microphone) and make sure the sound server accepts this user.";
    case Kind::NoDevice:
      return "No microphone is available.";
    case Kind::Other:
      break;
  }
  return sentence_;
}

std::string_view to_string(MicPermission permission) {
  switch (permission) {
    case MicPermission::Granted:
      return "granted";
    case MicPermission::Denied:
      return "denied";
    case MicPermission::Undetermined:
      break;
  }
  return "undetermined";
}

}  // namespace tessik::voice
