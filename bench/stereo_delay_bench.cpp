// deps: nodes
// Cost of the stereo delay kernel at 512 frames a call, in normal and ping-pong mode, next to a
// multiply-add loop timed in the same iterations (see KernelBenchSupport.h for the counters).
#include "bench/KernelBenchSupport.h"
#include "nodes/StereoDelayDSP.h"

using namespace tessaly;

namespace {

void stereoDelay(benchmark::State& state) {
    StereoDelayDSP kernel;
    kernel.setParameter(StereoDelayDSP::timeAddress, 0.25f, true);
    kernel.setParameter(StereoDelayDSP::feedbackAddress, 0.5f, true);
    kernel.setParameter(StereoDelayDSP::dryWetMixAddress, 0.5f, true);
    kernel.setParameter(StereoDelayDSP::pingPongAddress, float(state.range(1)), true);
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

}  // namespace

BENCHMARK(stereoDelay)->ArgNames({"frames", "pingPong"})->Args({512, 0})->Args({512, 1});
BENCHMARK_MAIN();
