// deps: signal_kernels
// Cost per frame of the Korg 35 and panner kernels at 64 and 512 frames, next to a plain
// multiply-add loop over the same buffers timed in the same iterations ("x_madd" = kernel time / loop time).
#include "KernelBenchSupport.h"
#include "kernels/signal/KorgLowPassFilterDSP.h"
#include "kernels/signal/PannerDSP.h"

using namespace tessaly;

namespace {

template <typename Kernel>
void measureKernel(benchmark::State& state, void (*configure)(Kernel&)) {
    Kernel kernel;
    configure(kernel);
    kernelbench::measure(state, kernel, static_cast<uint32_t>(state.range(0)));
}

void korg(benchmark::State& state) {
    measureKernel<KorgLowPassFilterDSP>(state, [](KorgLowPassFilterDSP& k) {
        k.setParameter(0, 2000.0f, true);
        k.setParameter(1, 1.2f, true);
        k.setParameter(2, 0.0f, true);
    });
}

void korgSaturated(benchmark::State& state) {
    measureKernel<KorgLowPassFilterDSP>(state, [](KorgLowPassFilterDSP& k) {
        k.setParameter(0, 2000.0f, true);
        k.setParameter(1, 1.2f, true);
        k.setParameter(2, 2.0f, true);
    });
}

void panner(benchmark::State& state) {
    measureKernel<PannerDSP>(state, [](PannerDSP& k) { k.setParameter(0, 0.3f, true); });
}

}  // namespace

BENCHMARK(korg)->Arg(64)->Arg(512);
BENCHMARK(korgSaturated)->Arg(64)->Arg(512);
BENCHMARK(panner)->Arg(64)->Arg(512);
BENCHMARK_MAIN();
