// PNG encoding of an RGBA picture as 8-bit RGB (the alpha channel dropped),
// with the fastest compression and adaptive row filters (libdeflate).
#pragma once

#include <string>

#include "platform/picture.h"
#include "support/result.h"

namespace tessik::platform {

// The PNG file's bytes; the error is the encoder's own text.
Result<std::string> encode_png(const Picture& picture);

}  // namespace tessik::platform
