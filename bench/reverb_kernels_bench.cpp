// deps: signal_kernels
// Cost of the Zita reverb, the 1 s convolution (2,048-sample partitions) and the variable delay
// at 512 frames a call, next to a multiply-add loop timed in the same iterations (see
// KernelBenchSupport.h for the counters).
#include <cmath>
#include <random>

#include "bench/KernelBenchSupport.h"
#include "kernels/signal/ConvolutionDSP.h"
#include "kernels/signal/VariableDelayDSP.h"
#include "kernels/signal/ZitaReverbDSP.h"

using namespace tessaly;

namespace {

void zita(benchmark::State& state) {
    ZitaReverbDSP kernel;
    const float values[] = {60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1};
    for (AUParameterAddress a = 0; a < 10; ++a) kernel.setParameter(a, values[a], true);
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

void convolution(benchmark::State& state) {
    ConvolutionDSP kernel;
    std::vector<float> ir(44100);
    std::mt19937 gen(2);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (size_t i = 0; i < ir.size(); ++i) ir[i] = d(gen) * float(std::exp(-6.9 * double(i) / 44100.0));
    tyConvolutionSetPartitionLength(&kernel, int(state.range(1)));
    kernel.setWavetable(ir.data(), ir.size(), 0);
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

void variableDelay(benchmark::State& state) {
    VariableDelayDSP kernel;
    kernel.setParameter(0, 0.25f, true);
    kernel.setParameter(1, 0.5f, true);
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

}  // namespace

BENCHMARK(zita)->Arg(512);
BENCHMARK(convolution)->Args({512, 2048});
BENCHMARK(variableDelay)->Arg(512);
BENCHMARK_MAIN();
