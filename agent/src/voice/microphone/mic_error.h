// Why the microphone cannot be used, as every user of it reports it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tessik::voice {

class MicError {
 public:
  enum class Kind { PermissionDenied, NoDevice, Other };

  static MicError permission_denied() { return MicError(Kind::PermissionDenied, {}); }
  static MicError no_device() { return MicError(Kind::NoDevice, {}); }
  static MicError other(std::string sentence) { return MicError(Kind::Other, std::move(sentence)); }

  Kind kind() const { return kind_; }
  // The sentence shown to the user.
  std::string text() const;

  bool operator==(const MicError&) const = default;

 private:
  MicError(Kind kind, std::string sentence) : kind_(kind), sentence_(std::move(sentence)) {}

  Kind kind_;
  std::string sentence_;
};

// Whether the application may record, as far as the system has decided.
enum class MicPermission { Granted, Denied, Undetermined };

// "granted", "denied" or "undetermined", as the voice status shows it.
std::string_view to_string(MicPermission permission);

}  // namespace tessik::voice
