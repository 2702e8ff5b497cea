// deps: signal_kernels
// Cost of each oscillator kernel at 512 frames a call, next to a multiply-add loop timed in the
// same iterations (see KernelBenchSupport.h for the counters).
#include "bench/KernelBenchSupport.h"
#include "kernels/signal/DynamicOscillatorDSP.h"
#include "kernels/signal/FMOscillatorDSP.h"
#include "kernels/signal/MorphingOscillatorDSP.h"
#include "kernels/signal/OscillatorDSP.h"
#include "kernels/signal/PWMOscillatorDSP.h"

using namespace tessaly;

namespace {

// A value's place in the list is its parameter address: in {440, 0.5f, 0, 1}, address 0 gets 440
// and address 3 gets 1. Leaving one out shifts all later values down by one address.
void setAll(DSPBase& kernel, std::initializer_list<float> values) {
    AUParameterAddress a = 0;
    for (float v : values) kernel.setParameter(a++, v, true);
}

void oscillator(benchmark::State& state) {
    OscillatorDSP kernel;
    const auto t = kernelbench::sineTable();
    kernel.setWavetable(t.data(), t.size(), 0);
    setAll(kernel, {440, 0.5f, 0, 1});
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

void dynamicOscillator(benchmark::State& state) {
    DynamicOscillatorDSP kernel;
    const auto t = kernelbench::sineTable();
    kernel.setWavetable(t.data(), t.size(), 0);
    setAll(kernel, {440, 0.5f, 0, 1});
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

void morphingOscillator(benchmark::State& state) {
    MorphingOscillatorDSP kernel;
    // Fills table slots 0 to 3, passing k + 1 as the second argument so that each slot's table is
    // requested with a different value.
    for (int k = 0; k < 4; ++k) {
        const auto t = kernelbench::sineTable(4096, k + 1);
        kernel.setWavetable(t.data(), t.size(), k);
    }
    // This list has an extra value at address 2, so the 0 and 1 that the plain oscillator takes at
    // addresses 2 and 3 move to 3 and 4.
    setAll(kernel, {440, 0.5f, 1.5f, 0, 1});
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

void fmOscillator(benchmark::State& state) {
    FMOscillatorDSP kernel;
    const auto t = kernelbench::sineTable();
    kernel.setWavetable(t.data(), t.size(), 0);
    setAll(kernel, {440, 1, 2, 1.5f, 0.5f});
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

// Needs no setWavetable call before measuring, unlike the other four; its setup is parameters
// alone.
void pwmOscillator(benchmark::State& state) {
    PWMOscillatorDSP kernel;
    setAll(kernel, {440, 0.5f, 0.3f, 0, 1});
    kernelbench::measure(state, kernel, uint32_t(state.range(0)));
}

}  // namespace

// The argument reaches the function as state.range(0), the frames per call, so another block size
// needs just one more Arg here.
BENCHMARK(oscillator)->Arg(512);
BENCHMARK(dynamicOscillator)->Arg(512);
BENCHMARK(morphingOscillator)->Arg(512);
BENCHMARK(fmOscillator)->Arg(512);
BENCHMARK(pwmOscillator)->Arg(512);
BENCHMARK_MAIN();
