#pragma once
// Checks shared by the reverb, delay, convolution and oscillator kernels: the class check of the
// kernel-specific entry points, and the guards that keep non-finite values out of kernel state.
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/DSPBase.h"

namespace tessaly {

// Ends the program as a failed assertion: "Assertion failed: (condition), function f, file F, line n."
[[noreturn]] void kernelAssertionFailure(const char* condition, const char* function, const char* file, int line);

// The kernel behind `dsp` as a `Kernel`; any other kernel, or none, ends the program naming "dsp".
template <typename Kernel>
Kernel* checkedKernel(DSPBase* dsp, const char* function, const char* file, int line) {
    auto* kernel = dynamic_cast<Kernel*>(dsp);
    if (!kernel) kernelAssertionFailure("dsp", function, file, line);
    return kernel;
}

// True when every sample of the range is finite.
inline bool allFinite(const float* x, FrameRange range) noexcept {
    bool finite = true;
    for (uint32_t i = range.start; i < range.start + range.count; ++i) finite &= std::isfinite(x[i]);
    return finite;
}

// A frequency or other value computed from parameters: 0 when it is not finite.
inline float finiteOrZero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// A copy of table or impulse-response values with every non-finite value replaced by 0, so no
// such value ever reaches a kernel's tables.
std::vector<float> finiteCopy(const float* values, size_t count);

}  // namespace tessaly
