// pages.h - an allocator for the directory reader's growing buffers: a
// block of kPagesFrom bytes or more is mapped of its own and unmapped when
// freed, so that what a read held goes back to the system at once, from
// whichever thread read it (malloc would keep it in that thread's arena);
// a smaller one is malloc's.
#ifndef OSFILE_LIBS_PAGES_H
#define OSFILE_LIBS_PAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace osfile_internal {

constexpr size_t kPagesFrom = size_t{64} << 10;

template <class T>
struct Pages {
  using value_type = T;
  Pages() = default;
  template <class U>
  Pages(const Pages<U>&) {}  // NOLINT(google-explicit-constructor): as allocators are

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    void* p;
    if (bytes < kPagesFrom) {
      p = malloc(bytes);
      if (p == nullptr) throw std::bad_alloc();
    } else {
      p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
    }
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kPagesFrom) {
      free(p);
    } else {
      munmap(p, bytes);
    }
  }
  template <class U>
  bool operator==(const Pages<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const Pages<U>&) const {
    return false;
  }
};

}  // namespace osfile_internal

#endif  // OSFILE_LIBS_PAGES_H
