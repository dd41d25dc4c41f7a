// A client body sent to /v1/chat/completions.
#include "request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessik::local_router::codec::fuzz::check_request(false, data, size);
  return 0;
}
