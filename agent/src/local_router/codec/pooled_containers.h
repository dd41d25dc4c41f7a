// Maps for the state a stream decoder or encoder keeps while one answer
// streams (calls by id, blocks by index), with their memory from the router
// thread's frame pool like the rest of an answer's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "local_router/frame_pool.h"

namespace tessik::local_router::codec {

// Hashes a pooled text, and any text it is looked up by.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class V>
using PooledTextMap =
    std::unordered_map<PooledString, V, TextHash, std::equal_to<>, FrameAllocator<std::pair<const PooledString, V>>>;

template <class V>
using PooledIndexMap = std::unordered_map<std::uint64_t, V, std::hash<std::uint64_t>, std::equal_to<std::uint64_t>,
                                          FrameAllocator<std::pair<const std::uint64_t, V>>>;

template <class V>
using PooledOrderedIndexMap =
    std::map<std::uint64_t, V, std::less<std::uint64_t>, FrameAllocator<std::pair<const std::uint64_t, V>>>;

template <class T>
using PooledDeque = std::deque<T, FrameAllocator<T>>;

}  // namespace tessik::local_router::codec
