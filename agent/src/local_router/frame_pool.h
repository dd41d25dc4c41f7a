// Memory for what a request on the router's threads makes and drops again:
// its coroutine frames, the work it posts, its JSON values and reply texts.
// Each thread keeps the blocks it has freed, by size, and hands them out
// again, so a request costs no heap allocation for them once the thread has
// served a few. Blocks are plain heap memory; any thread may free any block.
// Inline: the request path calls these for every frame and operation.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace tessik::local_router {

namespace frame_pool_detail {

inline constexpr std::size_t kFrameGrain = 64;
inline constexpr std::size_t kFrameClasses = 256;  // blocks up to 16 KiB are kept
// Kept per size: at least 64 blocks, or as many as fit in 256 KiB, enough
// for every request in flight on a busy thread.
inline constexpr std::size_t kKeptBytesPerClass = 256 * 1024;
inline constexpr std::size_t kMinKeptPerClass = 64;

constexpr std::size_t kept_per_class(std::size_t c) {
  const std::size_t fit = kKeptBytesPerClass / (c * kFrameGrain);
  return fit > kMinKeptPerClass ? fit : kMinKeptPerClass;
}

// The free blocks of each size, as lists of pointers: taking one does not
// read the block, which is cold more often than the list.
struct FreeLists {
  std::array<std::vector<void*>, kFrameClasses> lists;

  ~FreeLists() {
    for (auto& list : lists)
      for (void* block : list) ::operator delete(block);
  }
};

inline thread_local FreeLists t_free_frames;

inline std::size_t frame_class(std::size_t bytes) { return (bytes + kFrameGrain - 1) / kFrameGrain; }

}  // namespace frame_pool_detail

inline void* frame_allocate(std::size_t bytes) {
  using namespace frame_pool_detail;
  const std::size_t c = frame_class(bytes);
  if (c >= kFrameClasses) return ::operator new(bytes);
  auto& list = t_free_frames.lists[c];
  if (!list.empty()) {
    void* block = list.back();
    list.pop_back();
    return block;
  }
  return ::operator new(c* kFrameGrain);
}

inline void frame_deallocate(void* block, std::size_t bytes) noexcept {
  using namespace frame_pool_detail;
  const std::size_t c = frame_class(bytes);
  if (c >= kFrameClasses) return ::operator delete(block);
  auto& list = t_free_frames.lists[c];
  if (list.size() >= kept_per_class(c)) return ::operator delete(block);
  try {
    if (list.capacity() == 0) list.reserve(kMinKeptPerClass);
    list.push_back(block);
  } catch (...) {
    ::operator delete(block);
  }
}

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
