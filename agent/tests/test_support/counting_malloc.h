// The C library's allocation functions taken over to count heap blocks, for
// the benchmarks that count a request's allocations: every block is counted
// where the C library hands it out, so operator new, Asio's own blocks and
// the C library's callers all count, and then handed on to glibc's own
// functions. Include this in exactly one file of a program; that file
// defines `tessik::test::count_allocation()`, called before every block.
// Under a sanitizer, which takes these functions over itself, nothing is
// replaced and `kCountingMalloc` is false.
#pragma once

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSIK_NO_COUNTING_MALLOC 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSIK_NO_COUNTING_MALLOC 1
#endif
#endif

namespace tessik::test {

void count_allocation();

#ifdef TESSIK_NO_COUNTING_MALLOC
inline constexpr bool kCountingMalloc = false;
#else
inline constexpr bool kCountingMalloc = true;
#endif

}  // namespace tessik::test

#ifndef TESSIK_NO_COUNTING_MALLOC
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
  tessik::test::count_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  tessik::test::count_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  tessik::test::count_allocation();
  return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  tessik::test::count_allocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  tessik::test::count_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  tessik::test::count_allocation();
  void* allocated = __libc_memalign(alignment, size);
  if (!allocated) return ENOMEM;
  *block = allocated;
  return 0;
}
}
#endif
