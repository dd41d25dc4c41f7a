// Memory for what a request on the router's threads makes and drops again:
// its coroutine frames, the work it posts, its JSON values and reply texts.
// Each thread keeps the blocks it has freed, by size, and hands them out
// again, so a request costs no heap allocation for them once the thread has
// served a few. Blocks are plain heap memory; any thread may free any block.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessik::local_router {

void* frame_allocate(std::size_t bytes);
void frame_deallocate(void* block, std::size_t bytes) noexcept;

// The allocator that names the pool, for the router's executor.
template <class T>
struct FrameAllocator {
  using value_type = T;

  FrameAllocator() noexcept = default;
  template <class U>
  FrameAllocator(const FrameAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(frame_allocate(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { frame_deallocate(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const FrameAllocator<U>&) const noexcept {
    return true;
  }
};

// Texts and lists that live and die with one request.
using PooledString = std::basic_string<char, std::char_traits<char>, FrameAllocator<char>>;
template <class T>
using PooledVector = std::vector<T, FrameAllocator<T>>;

}  // namespace tessik::local_router
