#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tarvo {

// Maps in, in one step, the pages of a large buffer about to be filled (a string table read
// whole, its entry array, a table image being saved): one system call instead of a page fault
// per 4 KiB page, which costs as much as the copying itself. Only a hint: small buffers and
// kernels without the call are left to fault as usual.
void prefault_buffer(void* p, size_t n) noexcept;

// Called once at the start of the program: large blocks come from the heap and freed memory
// stays with the process, so that a buffer freed and one made just after (a script read, then
// its output; one archive entry after another) share pages instead of each being mapped in
// afresh, page by page. The process is short-lived: what it keeps goes back when it ends.
void tune_memory_allocator() noexcept;

// An allocator whose resize() leaves new elements of a trivial type uninitialised, for arrays
// whose elements are each written before they are read: growing a large one then touches no
// memory (the pages are first touched where they are written, if ever).
template <class T>
class UninitialisedAllocator : public std::allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace tarvo
