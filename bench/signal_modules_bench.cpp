// deps: kernel_modules
// Cost per sample of each signal module at 512 frames, next to a plain multiply-add loop over the
// same buffers timed in the same iterations ("x_madd" = module time / multiply-add time).
#include "kernels/modules/CostelloReverb.h"
#include "kernels/modules/FFT.h"
#include "kernels/modules/Korg35.h"
#include "kernels/modules/Oscillator.h"
#include "kernels/modules/Panner.h"
#include "kernels/modules/Phaser.h"
#include "platform/dsp/Constants.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace tessaly;

namespace {

// Each benchmark sets up its module state, then hands measure a block that renders 512 frames.
// measure runs that block and multiplyAdd in turn on one Buffers object and turns the two summed
// times into per-sample counters. Module state is built once, outside the timed block, and carries
// over between iterations, so the figures describe continuous running. Modules made with a create
// call are destroyed by hand after measure returns, while the Ctx they were initialised with is
// still alive.
constexpr std::size_t kFrames = 512;

struct Buffers {
    std::vector<float> inL, inR, outL, outR;
    // The fixed seed gives the same noise on each run, so timings from two runs compare like with
    // like. The outputs start at zero because the vectors value-initialise them.
    Buffers() : inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames) {
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (std::size_t i = 0; i < kFrames; ++i) {
            inL[i] = d(gen);
            inR[i] = d(gen);
        }
    }
    // Adds to what the outputs already hold. The FFT benchmark's block never writes them, so there
    // they build up from pass to pass, by at most 0.25 each time.
    void multiplyAdd() {
        for (std::size_t i = 0; i < kFrames; ++i) {
            outL[i] = inL[i] * 0.5f + outL[i];
            outR[i] = inR[i] * 0.5f + outR[i];
        }
    }
};

// Times `block` (one 512-frame render) and the baseline alternately and reports both per sample.
template <typename Block>
void measure(benchmark::State& state, Buffers& b, Block&& block) {
    using clock = std::chrono::steady_clock;
    std::chrono::nanoseconds moduleTime{0}, baseTime{0};
    for (auto _ : state) {
        auto t0 = clock::now();
        block();
        // Makes the compiler complete the block's stores to memory before t1 is read; otherwise
        // work could drift into the baseline's interval.
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        b.multiplyAdd();
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        moduleTime += t1 - t0;
        baseTime += t2 - t1;
        benchmark::DoNotOptimize(b.outL.data());
        benchmark::DoNotOptimize(b.outR.data());
    }
    // A stereo frame counts as one sample: 1000 iterations make 512000 samples, and 5120000 ns
    // over them reports 10 ns per sample.
    const double samples = double(state.iterations()) * kFrames;
    state.counters["ns_per_sample"] = double(moduleTime.count()) / samples;
    state.counters["madd_ns_per_sample"] = double(baseTime.count()) / samples;
    // A baseline too short for the clock to register would divide by zero, so the ratio is then
    // reported as 0.
    state.counters["x_madd"] = baseTime.count() > 0 ? double(moduleTime.count()) / double(baseTime.count()) : 0.0;
}

// Holds the context for one benchmark. It is declared before the modules and released when the
// function returns, after their explicit destroy calls.
struct Ctx {
    Ctx() { sp_create(&sp); }
    ~Ctx() { sp_destroy(&sp); }
    sp_context* sp = nullptr;
};

void BM_Korg35(benchmark::State& state) {
    Ctx c;
    Buffers b;
    sp_wpkorg35 *l, *r;
    sp_wpkorg35_create(&l);
    sp_wpkorg35_create(&r);
    sp_wpkorg35_init(c.sp, l);
    sp_wpkorg35_init(c.sp, r);
    const bool ramping = state.range(0) != 0;
    float cutoff = 800.0f;
    measure(state, b, [&] {
        for (std::size_t i = 0; i < kFrames; ++i) {
            // Captured by reference, so the sweep runs on across iterations. It climbs from 800 by
            // 0.5 a frame to 4000.5, then restarts: 6402 frames, about 12.5 blocks. Without the
            // ramp each frame gets the same 800.
            if (ramping) cutoff = cutoff > 4000.0f ? 800.0f : cutoff + 0.5f;
            l->cutoff = r->cutoff = cutoff;
            l->resonance = r->resonance = 1.2f;
            sp_wpkorg35_compute(c.sp, l, &b.inL[i], &b.outL[i]);
            sp_wpkorg35_compute(c.sp, r, &b.inR[i], &b.outR[i]);
        }
    });
    sp_wpkorg35_destroy(&l);
    sp_wpkorg35_destroy(&r);
}
BENCHMARK(BM_Korg35)->Arg(0)->Arg(1)->ArgName("cutoff_ramp");

void BM_Panner(benchmark::State& state) {
    Ctx c;
    Buffers b;
    sp_panst* p;
    sp_panst_create(&p);
    sp_panst_init(c.sp, p);
    measure(state, b, [&] {
        for (std::size_t i = 0; i < kFrames; ++i) {
            p->pan = 0.3f;
            sp_panst_compute(c.sp, p, &b.inL[i], &b.inR[i], &b.outL[i], &b.outR[i]);
        }
    });
    sp_panst_destroy(&p);
}
BENCHMARK(BM_Panner);

void BM_CostelloReverb(benchmark::State& state) {
    Ctx c;
    Buffers b;
    sp_revsc* p;
    sp_revsc_create(&p);
    sp_revsc_init(c.sp, p);
    measure(state, b, [&] {
        for (std::size_t i = 0; i < kFrames; ++i) {
            // Both parameters are stored for every frame, inside the timed block.
            // BM_CostelloReverbRun uses the same values but sets them once, before timing.
            p->feedback = 0.85f;
            p->lpfreq = 10000.0f;
            sp_revsc_compute(c.sp, p, &b.inL[i], &b.inR[i], &b.outL[i], &b.outR[i]);
        }
    });
    sp_revsc_destroy(&p);
}
BENCHMARK(BM_CostelloReverb);

// The same network over the whole buffer in one call.
void BM_CostelloReverbRun(benchmark::State& state) {
    Ctx c;
    Buffers b;
    sp_revsc* p;
    sp_revsc_create(&p);
    sp_revsc_init(c.sp, p);
    p->feedback = 0.85f;
    p->lpfreq = 10000.0f;
    measure(state, b, [&] {
        sp_revsc_compute_block(c.sp, p, b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(), uint32_t(kFrames));
    });
    sp_revsc_destroy(&p);
}
BENCHMARK(BM_CostelloReverbRun);

void BM_Phaser(benchmark::State& state) {
    Ctx c;
    Buffers b;
    sp_phaser* p;
    sp_phaser_create(&p);
    sp_phaser_init(c.sp, p);
    measure(state, b, [&] {
        for (std::size_t i = 0; i < kFrames; ++i) {
            // The phaser gets pointers to local copies, so the shared input stays the same for
            // later iterations whatever it does with them.
            float l = b.inL[i], r = b.inR[i];
            sp_phaser_compute(c.sp, p, &l, &r, &b.outL[i], &b.outR[i]);
        }
    });
    sp_phaser_destroy(&p);
}
BENCHMARK(BM_Phaser);

// One sine cycle lifted into the range 0 to 1: index 0 holds 0.5, index 1024 holds 1 and index
// 3072 holds 0.
std::vector<float> positiveSine() {
    std::vector<float> v(4096);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(0.5 + 0.5 * std::sin(platform::dsp::kTwoPi * double(i) / 4096.0));
    return v;
}

// The tremolo's frame: swap bookkeeping, two table reads on one oscillator, the crossfaded gain.
void BM_TremoloFrame(benchmark::State& state) {
    Ctx c;
    Buffers b;
    WavetableSwap swap;
    const auto w = positiveSine();
    swap.publish(c.sp, w.data(), w.size());
    swap.beginRender();
    swap.publish(c.sp, w.data(), w.size());
    sp_dynamicosc* osc;
    sp_dynamicosc_create(&osc);
    sp_dynamicosc_init(c.sp, osc, 0);
    measure(state, b, [&] {
        swap.beginRender();
        for (std::size_t i = 0; i < kFrames; ++i) {
            osc->freq = 5.0f;
            osc->amp = 0.7f;
            const double x = swap.stepCrossfade();
            // Zero stands in for a table that is absent, which makes its side of the gain below a
            // plain 1.
            float p = 0, q = 0;
            if (swap.previous()) sp_dynamicosc_compute(c.sp, osc, swap.previous(), nullptr, &p, 0);
            if (swap.current()) sp_dynamicosc_compute(c.sp, osc, swap.current(), nullptr, &q, 1);
            // x weights the current table against the previous one, and each reading lowers the
            // gain from 1. With p = 0.4, q = 0.6 and x = 0.25 the gain is 0.6 * 0.75 + 0.25 * 0.4
            // = 0.55.
            const float gain = float((1.0 - p) * (1.0 - x) + x * (1.0 - q));
            b.outL[i] = b.inL[i] * gain;
            b.outR[i] = b.inR[i] * gain;
        }
    });
    sp_dynamicosc_destroy(&osc);
}
BENCHMARK(BM_TremoloFrame);

// The auto-panner's frame: one oscillator sample driving the panner.
void BM_AutoPannerFrame(benchmark::State& state) {
    Ctx c;
    Buffers b;
    const auto w = positiveSine();
    sp_ftbl* ft;
    sp_ftbl_create(c.sp, &ft, w.size());
    std::copy(w.begin(), w.end(), ft->tbl);
    sp_osc* osc;
    sp_osc_create(&osc);
    sp_osc_init(c.sp, osc, ft, 0);
    sp_panst* pan;
    sp_panst_create(&pan);
    sp_panst_init(c.sp, pan);
    measure(state, b, [&] {
        for (std::size_t i = 0; i < kFrames; ++i) {
            osc->freq = 2.0f;
            osc->amp = 1.0f;
            float o;
            sp_osc_compute(c.sp, osc, nullptr, &o);
            // Maps an oscillator value from 0 to 1 onto a pan from -0.8 to 0.8; 0.75 gives 0.4.
            pan->pan = float((2.0 * o - 1.0) * 0.8);
            sp_panst_compute(c.sp, pan, &b.inL[i], &b.inR[i], &b.outL[i], &b.outR[i]);
        }
    });
    sp_panst_destroy(&pan);
    sp_osc_destroy(&osc);
    sp_ftbl_destroy(&ft);
}
BENCHMARK(BM_AutoPannerFrame);

// Forward and inverse real transform of one 512-point block.
void BM_ModuleFFTRoundTrip(benchmark::State& state) {
    Buffers b;
    sp_fft fft;
    // The size is given as a power of two: 2^9 = 512. It must change together with kFrames.
    sp_fft_init(&fft, 9);
    std::vector<float> work(kFrames);
    measure(state, b, [&] {
        // The transforms overwrite work, so each iteration starts from a new copy of the input.
        // The copy is part of the measured time.
        std::copy(b.inL.begin(), b.inL.end(), work.begin());
        sp_fftr(&fft, work.data(), int(kFrames));
        sp_ifftr(&fft, work.data(), int(kFrames));
        benchmark::DoNotOptimize(work.data());
    });
    sp_fft_destroy(&fft);
}
BENCHMARK(BM_ModuleFFTRoundTrip);

}  // namespace

BENCHMARK_MAIN();
