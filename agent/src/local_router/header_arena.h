// Memory for the header fields of one HTTP message at a time. A connection
// keeps one, so parsing a head takes no heap allocation: each field is carved
// from a fixed block, and the block starts over once every field is gone. A
// head that does not fit spills over to the heap.
#pragma once

#include <cstddef>
#include <new>

namespace tessik::local_router {

class HeaderArena {
 public:
  static constexpr std::size_t kBlockBytes = 8192;

  HeaderArena() = default;
  HeaderArena(const HeaderArena&) = delete;
  HeaderArena& operator=(const HeaderArena&) = delete;

  void* allocate(std::size_t bytes, std::size_t align) {
    const std::size_t start = (used_ + align - 1) & ~(align - 1);
    if (align <= alignof(std::max_align_t) && start + bytes <= kBlockBytes) {
      used_ = start + bytes;
      ++live_;
      return block_ + start;
    }
    return ::operator new(bytes, std::align_val_t(align));
  }

  void deallocate(void* pointer, std::size_t bytes, std::size_t align) noexcept {
    auto* p = static_cast<std::byte*>(pointer);
    if (p >= block_ && p < block_ + kBlockBytes) {
      if (--live_ == 0) used_ = 0;
      return;
    }
    ::operator delete(pointer, bytes, std::align_val_t(align));
  }

 private:
  alignas(std::max_align_t) std::byte block_[kBlockBytes];
  std::size_t used_ = 0;
  std::size_t live_ = 0;  // pieces of the block still in use
};

// The allocator that header fields take their memory through.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;

  explicit ArenaAllocator(HeaderArena& arena) noexcept : arena_(&arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* pointer, std::size_t n) noexcept { arena_->deallocate(pointer, n * sizeof(T), alignof(T)); }

  HeaderArena* arena() const noexcept { return arena_; }

  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  HeaderArena* arena_;
};

}  // namespace tessik::local_router
