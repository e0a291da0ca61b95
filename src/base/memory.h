#pragma once

#include <cstddef>

namespace tarvo {

// Maps in, in one step, the pages of a large buffer about to be filled (a string table read
// whole, its entry array, a table image being saved): one system call instead of a page fault
// per 4 KiB page, which costs as much as the copying itself. Only a hint: small buffers and
// kernels without the call are left to fault as usual.
void prefault_buffer(void* p, size_t n) noexcept;

}  // namespace tarvo
