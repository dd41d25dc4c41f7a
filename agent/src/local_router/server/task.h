// The coroutine type of the router's request path. Every connection lives on
// one of the router's own threads, each running an io_context of its own, so
// the path names that context's executor directly: no strand, and no
// type-erased executor to copy and call through on every operation.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessik::local_router {

namespace asio = boost::asio;

using IoExecutor = asio::io_context::executor_type;

template <class T>
using Task = asio::awaitable<T, IoExecutor>;

// Completion token for operations awaited in a Task: the error comes back
// as a value (a tuple) instead of an exception.
inline constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable_t<IoExecutor>{});
inline constexpr asio::use_awaitable_t<IoExecutor> kAwait{};

}  // namespace tessik::local_router
