// An Anthropic-format upstream's event stream, translated for both clients.
#include "stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessik::local_router::codec::fuzz::check_stream(true, data, size);
  return 0;
}
