/*
 * Replaces the global new and delete operators so that tests can count heap allocations. The new
 * forms here go through one function, which adds to a counter shared by all threads when the
 * calling thread's own flag is set.
 */
#include "tests/testsupport/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> allocations{0};
thread_local bool counting = false;

void* allocate(std::size_t size, std::size_t alignment = 0) {
    // Counted before the memory is requested, so a failed attempt counts too.
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure below.
    if (size == 0) size = 1;
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
    void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                    : std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

namespace testsupport {
size_t countedAllocations() { return allocations.load(); }
void resetCountedAllocations() { allocations.store(0); }
void setCountAllocationsOnThisThread(bool enabled) { counting = enabled; }
}  // namespace testsupport

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t al) { return allocate(size, std::size_t(al)); }
void* operator new[](std::size_t size, std::align_val_t al) { return allocate(size, std::size_t(al)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program.
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size); } catch (...) { return nullptr; }
}
// free releases memory from both malloc and aligned_alloc, so the delete forms need not know which
// was used.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
