#pragma once
// Counts heap allocations made on threads that opted in, to prove a render path allocates nothing.
#include <atomic>
#include <cstddef>

namespace testsupport {

// Allocations counted so far on all opted-in threads.
size_t countedAllocations();
void resetCountedAllocations();
// Opt the calling thread in or out (a render thread calls this from inside its callback).
void setCountAllocationsOnThisThread(bool enabled);

// Opts the calling thread in for its lifetime.
class CountAllocationsScope {
public:
    CountAllocationsScope() { setCountAllocationsOnThisThread(true); }
    ~CountAllocationsScope() { setCountAllocationsOnThisThread(false); }
};

}  // namespace testsupport
