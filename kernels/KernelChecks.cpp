#include "kernels/KernelChecks.h"

#include <cstdio>
#include <cstdlib>

namespace tessaly {

void kernelAssertionFailure(const char* condition, const char* function, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", condition, function, file, line);
    std::fflush(stderr);
    std::abort();
}

std::vector<float> finiteCopy(const float* values, size_t count) {
    std::vector<float> copy(values, values + count);
    for (float& v : copy)
        if (!std::isfinite(v)) v = 0.0f;
    return copy;
}

}  // namespace tessaly
