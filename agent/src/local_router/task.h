// The coroutine type of the router's request path. Every connection lives on
// one of the router's own threads, each running an io_context of its own, so
// the path names that context's executor directly: no strand, and no
// type-erased executor to copy and call through on every operation. The
// executor carries the router's frame pool as its allocator, which is also
// where the path's coroutine frames come from.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "local_router/frame_pool.h"

namespace tessik::local_router {

namespace asio = boost::asio;

using IoExecutor = asio::io_context::basic_executor_type<FrameAllocator<void>, 0>;

template <class T>
using Task = asio::awaitable<T, IoExecutor>;

// Completion token for operations awaited in a Task: the error comes back
// as a value (a tuple) instead of an exception, and the operation's own
// memory comes from the frame pool.
inline auto await_tuple() {
  return asio::bind_allocator(FrameAllocator<void>(), asio::as_tuple(asio::use_awaitable_t<IoExecutor>{}));
}

}  // namespace tessik::local_router

// Coroutine frames of the router's tasks, which only this executor type
// names, come from the frame pool.
namespace boost::asio::detail {

template <>
inline void* awaitable_frame_base<tessik::local_router::IoExecutor>::operator new(std::size_t size) {
  return tessik::local_router::frame_allocate(size);
}

template <>
inline void awaitable_frame_base<tessik::local_router::IoExecutor>::operator delete(void* pointer, std::size_t size) {
  tessik::local_router::frame_deallocate(pointer, size);
}

}  // namespace boost::asio::detail
