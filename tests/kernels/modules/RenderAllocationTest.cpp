/*
 * Runs the per-sample and transform calls of six modules while allocations are counted, and
 * expects a count of zero for each. Creation, initialisation and the building of the case list
 * come first, outside the counted scope, so memory taken there does not matter. The cases hold
 * references to the local modules and buffers, which therefore stay alive until the loop has
 * ended.
 */
#include "kernels/modules/CostelloReverb.h"
#include "kernels/modules/FFT.h"
#include "kernels/modules/Korg35.h"
#include "kernels/modules/Oscillator.h"
#include "kernels/modules/Panner.h"
#include "kernels/modules/Phaser.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"
#include "tests/testsupport/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tessaly;
using namespace testsupport;

TEST(ModuleCompute, NeverAllocates) {
    Context c;
    auto in = noiseBurst(512, 1);
    std::vector<float> out(512);

    sp_wpkorg35* korg;
    sp_wpkorg35_create(&korg);
    sp_wpkorg35_init(c.sp, korg);
    sp_panst* pan;
    sp_panst_create(&pan);
    sp_panst_init(c.sp, pan);
    sp_revsc* rev;
    sp_revsc_create(&rev);
    sp_revsc_init(c.sp, rev);
    sp_phaser* ph;
    sp_phaser_create(&ph);
    sp_phaser_init(c.sp, ph);
    sp_ftbl* ft;
    sp_ftbl_create(c.sp, &ft, 4096);
    sp_osc* osc;
    sp_osc_create(&osc);
    sp_osc_init(c.sp, osc, ft, 0);
    sp_fft fft;
    // 9 is the base-2 logarithm of the 512 samples transformed below.
    sp_fft_init(&fft, 9);

    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"korg35",
         [&] {
             for (std::size_t i = 0; i < 512; ++i) {
                 korg->cutoff = 500.0f + float(i);  // recomputes every sample
                 korg->saturation = 1.0f;
                 sp_wpkorg35_compute(c.sp, korg, &in[i], &out[i]);
             }
         }},
        {"panst", [&] { for (std::size_t i = 0; i < 512; ++i) sp_panst_compute(c.sp, pan, &in[i], &in[i], &out[i], &out[i]); }},
        {"revsc",
         [&] {
             for (std::size_t i = 0; i < 512; ++i) {
                 rev->lpfreq = 1000.0f + float(i);
                 sp_revsc_compute(c.sp, rev, &in[i], &in[i], &out[i], &out[i]);
             }
         }},
        {"phaser", [&] { for (std::size_t i = 0; i < 512; ++i) sp_phaser_compute(c.sp, ph, &in[i], &in[i], &out[i], &out[i]); }},
        {"osc", [&] { for (std::size_t i = 0; i < 512; ++i) sp_osc_compute(c.sp, osc, nullptr, &out[i]); }},
        {"fft",
         [&] {
             sp_fftr(&fft, in.data(), 512);
             sp_ifftr(&fft, in.data(), 512);
             // 256 complex values fill the same 512 floats. The transforms work in the input
             // buffer itself, which is harmless here as this case runs last.
             sp_fft_cpx(&fft, in.data(), 256);
         }},
    };
    for (const auto& [name, run] : cases) {
        // Starts each case from zero, so a failure is charged to the right module.
        testsupport::resetCountedAllocations();
        {
            testsupport::CountAllocationsScope scope;
            run();
        }
        // Read after the scope has closed, so what the assertion itself allocates is not counted.
        EXPECT_EQ(testsupport::countedAllocations(), 0u) << name;
    }

    // Released in reverse order of creation, so the oscillator goes before the table it was
    // initialised with.
    sp_fft_destroy(&fft);
    sp_osc_destroy(&osc);
    sp_ftbl_destroy(&ft);
    sp_phaser_destroy(&ph);
    sp_revsc_destroy(&rev);
    sp_panst_destroy(&pan);
    sp_wpkorg35_destroy(&korg);
}
