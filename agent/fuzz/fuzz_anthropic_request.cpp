// A client body sent to /v1/messages.
#include "request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessik::local_router::codec::fuzz::check_request(true, data, size);
  return 0;
}
