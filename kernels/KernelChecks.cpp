/*
 * Supplies the fatal exit for failed kernel checks and the filter for incoming table data.
 */
#include "kernels/KernelChecks.h"
#include "platform/foundation/Error.h"

#include <cstdio>
#include <cstdlib>

namespace tessaly {

void kernelAssertionFailure(const char* condition, const char* function, const char* file, int line) {
    char text[512];
    // A longer message is cut to 511 characters plus the terminator.
    std::snprintf(text, sizeof text, "Assertion failed: (%s), function %s, file %s, line %d.", condition, function, file, line);
    platform::failure(text);
}

std::vector<float> finiteCopy(const float* values, size_t count) {
    std::vector<float> copy(values, values + count);
    // For example, {1, NaN, -infinity} becomes {1, 0, 0}.
    for (float& v : copy)
        if (!std::isfinite(v)) v = 0.0f;
    return copy;
}

}  // namespace tessaly
