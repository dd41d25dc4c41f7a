#include "local_router/codec/stream_limits.h"

namespace tessik::local_router::codec {

// An upstream that sends more than the router can hold is at fault, like one
// whose whole reply is too large: another candidate may be tried.
DecodeError line_too_long() { return {"The backend sent a stream line longer than 4 MiB.", true}; }
DecodeError event_too_large() { return {"The backend sent a stream event larger than 4 MiB.", true}; }
DecodeError answer_too_large() { return {"The backend sent an answer that is too large.", true}; }

}  // namespace tessik::local_router::codec
