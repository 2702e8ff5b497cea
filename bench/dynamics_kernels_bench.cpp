// deps: signal_kernels
// Cost per sample of each dynamics and distortion kernel at 512 stereo frames, next to one plain
// biquad over the same buffers timed in the same iterations ("x_biquad" = kernel time / biquad
// time), with denormals flushed as a unit's render block has them.
#include "bench/KernelBench.h"

namespace {

using namespace kernelbench;

void openGate(DSPBase& kernel) {
    platform::AUMIDIEvent on{};
    on.length = 3;
    on.data[0] = 0x90;
    on.data[1] = 60;
    on.data[2] = 127;
    kernel.handleMIDIEvent(on);
}

#define KERNEL(name, code, ...) BENCHMARK_CAPTURE(kernelAgainstBiquad, name, code, std::vector<float>{__VA_ARGS__})
KERNEL(cpsr, "cpsr", 4, -20, 0.01f, 0.1f);
KERNEL(blnc, "blnc");
KERNEL(clip, "clip", 0.5f);
KERNEL(dist, "dist", 2, 0.5f, 0, 0);
KERNEL(btcr, "btcr", 8, 10000);
KERNEL(awah, "awah", 1, 1, 0.1f);
KERNEL(pshf, "pshf", 7, 1024, 512);
BENCHMARK_CAPTURE(kernelAgainstBiquad, adsr, "adsr", std::vector<float>{0.01f, 0.1f, 0.5f, 0.1f}, openGate);

}  // namespace

BENCHMARK_MAIN();
