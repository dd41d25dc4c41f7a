#include "local_router/frame_pool.h"

#include <array>
#include <cstdint>
#include <new>
#include <utility>

namespace tessik::local_router {

namespace {

constexpr std::size_t kFrameGrain = 64;
constexpr std::size_t kFrameClasses = 256;  // blocks up to 16 KiB are kept
// Kept per size: at least 64 blocks, or as many as fit in 256 KiB, enough
// for every request in flight on a busy thread.
constexpr std::size_t kKeptBytesPerClass = 256 * 1024;
constexpr std::uint32_t kMinKeptPerClass = 64;

constexpr std::uint32_t kept_per_class(std::size_t c) {
  const auto fit = static_cast<std::uint32_t>(kKeptBytesPerClass / (c * kFrameGrain));
  return fit > kMinKeptPerClass ? fit : kMinKeptPerClass;
}

struct FreeBlock {
  FreeBlock* next;
};

struct FreeLists {
  struct List {
    FreeBlock* head = nullptr;
    std::uint32_t count = 0;
  };
  std::array<List, kFrameClasses> lists{};

  ~FreeLists() {
    for (auto& list : lists)
      while (list.head) ::operator delete(std::exchange(list.head, list.head->next));
  }
};

thread_local FreeLists t_free_frames;

std::size_t frame_class(std::size_t bytes) { return (bytes + kFrameGrain - 1) / kFrameGrain; }

}  // namespace

void* frame_allocate(std::size_t bytes) {
  const std::size_t c = frame_class(bytes);
  if (c >= kFrameClasses) return ::operator new(bytes);
  auto& list = t_free_frames.lists[c];
  if (list.head) {
    --list.count;
    return std::exchange(list.head, list.head->next);
  }
  return ::operator new(c* kFrameGrain);
}

void frame_deallocate(void* block, std::size_t bytes) noexcept {
  const std::size_t c = frame_class(bytes);
  if (c >= kFrameClasses) return ::operator delete(block);
  auto& list = t_free_frames.lists[c];
  if (list.count >= kept_per_class(c)) return ::operator delete(block);
  list.head = new (block) FreeBlock{list.head};
  ++list.count;
}

}  // namespace tessik::local_router
