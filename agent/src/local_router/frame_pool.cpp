#include "local_router/frame_pool.h"

#include <array>
#include <cstdint>
#include <new>
#include <utility>

namespace tessik::local_router {

namespace {

constexpr std::size_t kFrameGrain = 64;
constexpr std::size_t kFrameClasses = 256;  // blocks up to 16 KiB are kept
constexpr std::uint32_t kFramesPerClass = 64;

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
  if (list.count >= kFramesPerClass) return ::operator delete(block);
  list.head = new (block) FreeBlock{list.head};
  ++list.count;
}

}  // namespace tessik::local_router
