// The coroutine type of the async runtime, for headers that only declare
// asynchronous functions and need none of the rest of Asio.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace tessik::support {

namespace asio = boost::asio;
using asio::awaitable;

}  // namespace tessik::support
