/*
 * Decides whether recording may start, from the system's stored answer where there is one.
 * ensure_mic_access prompts only while that answer is open, and blocks its caller until the reply
 * comes through a channel or the limit passes; mic_permission maps the same state without
 * prompting.
 */
#include "voice/microphone/mic_permission.h"

#include "voice/threads/channel.h"

namespace tessik::voice {

support::Result<void, MicError> ensure_mic_access(platform::MicAccess& access, std::chrono::milliseconds limit) {
  using platform::MicAuthorization;
  switch (access.authorization()) {
    case MicAuthorization::Authorized:
      return {};
    case MicAuthorization::Denied:
    case MicAuthorization::Restricted:
      return MicError::permission_denied();
    case MicAuthorization::Unavailable:
      return MicError::other("AVFoundation audio media type is unavailable");
    case MicAuthorization::NotDetermined:
      break;
  }
  // The callback owns the sending end, so an answer after the timeout touches nothing on this
  // function's stack.
  auto [sender, answers] = channel<bool>();
  access.request([sender = std::move(sender)](bool granted) { sender.send(granted); });
  const auto granted = answers.recv_for(limit);
  // Two layers: no value means nobody answered in time, a value of false means the user refused.
  if (!granted) return MicError::other("microphone permission prompt timed out");
  if (!*granted) return MicError::permission_denied();
  return {};
}

MicPermission mic_permission(platform::MicAccess& access) {
  using platform::MicAuthorization;
  switch (access.authorization()) {
    case MicAuthorization::Authorized:
      return MicPermission::Granted;
    case MicAuthorization::Denied:
    case MicAuthorization::Restricted:
      return MicPermission::Denied;
    case MicAuthorization::NotDetermined:
    // Shown as undetermined here, though ensure_mic_access fails at once for it.
    case MicAuthorization::Unavailable:
      break;
  }
  return MicPermission::Undetermined;
}

}  // namespace tessik::voice
