#include "local_router/frame_pool.h"

#include <array>
#include <cstdint>
#include <new>
#include <vector>

namespace tessik::local_router {

namespace {

constexpr std::size_t kFrameGrain = 64;
constexpr std::size_t kFrameClasses = 256;  // blocks up to 16 KiB are kept
// Kept per size: at least 64 blocks, or as many as fit in 256 KiB, enough
// for every request in flight on a busy thread.
constexpr std::size_t kKeptBytesPerClass = 256 * 1024;
constexpr std::size_t kMinKeptPerClass = 64;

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

thread_local FreeLists t_free_frames;

std::size_t frame_class(std::size_t bytes) { return (bytes + kFrameGrain - 1) / kFrameGrain; }

}  // namespace

void* frame_allocate(std::size_t bytes) {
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

void frame_deallocate(void* block, std::size_t bytes) noexcept {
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

}  // namespace tessik::local_router
