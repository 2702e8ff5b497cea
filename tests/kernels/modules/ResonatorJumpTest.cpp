// The modal, formant and resonator filters under frequency jumps: whatever in-range sequence of
// settings arrives (ends of the range, a new value every sample), the output stays finite and
// the filter comes back to rest once its input stops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernels/modules/OnePoleAndResonators.h"
#include "kernels/modules/SignalModule.h"

using namespace tessaly;

namespace {

// Owns one record of a C-style filter: the constructor creates and initialises it and the
// destructor destroys it. The four functions are template arguments, so one struct drives all
// three filters below. An implicit copy would destroy the same record twice, which is why
// jumping() holds the module through a shared pointer.
template <typename Record, int (*Create)(Record**), int (*Init)(sp_context*, Record*),
          int (*Compute)(sp_context*, Record*, const float*, float*) noexcept, int (*Destroy)(Record**)>
struct JumpModule {
    explicit JumpModule(sp_context* sp) : sp(sp) {
        Create(&p);
        Init(sp, p);
    }
    ~JumpModule() { Destroy(&p); }
    float run(float x) {
        float y = 0;
        Compute(sp, p, &x, &y);
        return y;
    }
    sp_context* sp;
    Record* p = nullptr;
};

using JumpMode = JumpModule<sp_mode, sp_mode_create, sp_mode_init, sp_mode_compute, sp_mode_destroy>;
using JumpFormant = JumpModule<sp_fofilt, sp_fofilt_create, sp_fofilt_init, sp_fofilt_compute, sp_fofilt_destroy>;
using JumpReson = JumpModule<sp_reson, sp_reson_create, sp_reson_init, sp_reson_compute, sp_reson_destroy>;

// Frequency patterns over `n` frames inside [lo, hi].
struct JumpPattern {
    const char* name;
    // Takes the frame index, the lowest and highest frequency and a generator, and returns the
    // frequency for that frame.
    std::function<float(size_t, float, float, std::mt19937&)> at;
};

// The random patterns draw from the generator they are given, so the caller's seed fixes their
// sequence. The last pattern divides by 99 so that frame 0 gives exactly hi and frame 99 reaches
// lo, before frame 100 jumps back up.
const JumpPattern kJumpPatterns[] = {
    {"the ends every frame", [](size_t i, float lo, float hi, std::mt19937&) { return i % 2 ? hi : lo; }},
    {"the ends every 64 frames", [](size_t i, float lo, float hi, std::mt19937&) { return (i / 64) % 2 ? hi : lo; }},
    {"the ends every 4096 frames", [](size_t i, float lo, float hi, std::mt19937&) { return (i / 4096) % 2 ? hi : lo; }},
    {"a new value every frame",
     [](size_t, float lo, float hi, std::mt19937& g) { return std::uniform_real_distribution<float>(lo, hi)(g); }},
    {"a new octave every frame",
     [](size_t, float lo, float hi, std::mt19937& g) {
         // Uniform in octaves rather than in hertz: with 12 and 20000, a draw of 0.5 gives about
         // 490 Hz, where a linear draw would give about 10006.
         return lo * std::pow(hi / lo, std::uniform_real_distribution<float>(0, 1)(g));
     }},
    {"a sweep down the range every 100 frames",
     [](size_t i, float lo, float hi, std::mt19937&) { return hi - (hi - lo) * float(i % 100) / 99.0f; }},
};

}  // namespace

// One filter at fixed other settings: sets its frequency, then runs one frame.
struct JumpCase {
    std::string label;
    float lowest, highest;
    // Called once per run to build a new filter on the context; the function it returns takes a
    // frequency and an input sample for each frame.
    std::function<std::function<float(float, float)>(sp_context*)> make;
};

// Turns a setting function into a JumpCase factory. The module sits in a shared pointer because
// std::function needs a copyable callable, and the filter then lives as long as the step function
// that captured it.
template <typename Module, typename Apply>
std::function<std::function<float(float, float)>(sp_context*)> jumping(Apply apply) {
    return [apply](sp_context* sp) {
        auto module = std::make_shared<Module>(sp);
        return std::function<float(float, float)>([module, apply](float f, float x) {
            // The settings are written before the frame is computed, so each frame runs with its
            // own frequency.
            apply(*module->p, f);
            return module->run(x);
        });
    };
}

TEST(ResonatorJumps, OutputStaysFiniteAndComesBackToRest) {
    sp_context* sp = nullptr;
    sp_create(&sp);
    std::vector<JumpCase> cases;
    for (float q : {100.0f, 50.0f, 1.0f, 0.0f})
        cases.push_back({"mode q " + std::to_string(q), 12, 20000, jumping<JumpMode>([q](sp_mode& p, float f) {
                             p.freq = f;
                             p.q = q;
                         })});
    for (float bw : {10000.0f, 1000.0f, 20.0f, 0.0f})
        cases.push_back({"reson bandwidth " + std::to_string(bw), 100, 20000, jumping<JumpReson>([bw](sp_reson& p, float f) {
                             p.freq = f;
                             p.bw = bw;
                         })});
    const float times[][2] = {{0.1f, 0.1f}, {0.007f, 0.04f}, {0.0f, 0.1f}, {0.1f, 0.0f}, {0.001f, 0.001f}};
    for (const auto& t : times)
        cases.push_back({"fofilt attack " + std::to_string(t[0]) + " decay " + std::to_string(t[1]), 12, 20000,
                         jumping<JumpFormant>([t](sp_fofilt& p, float f) {
                             p.freq = f;
                             p.atk = t[0];
                             p.dec = t[1];
                         })});

    // One second of noise, then three seconds of silence, counted at 44.1 kHz.
    const size_t frames = 44100, tail = 3 * 44100;
    for (const JumpCase& c : cases) {
        for (const JumpPattern& pattern : kJumpPatterns) {
            // A new filter for each pattern, so nothing left ringing by one pattern reaches the
            // next.
            const auto step = c.make(sp);
            // Separate generators keep the input noise the same for all patterns, however many
            // draws a pattern makes.
            std::mt19937 g(9), noise(5);
            std::uniform_real_distribution<float> input(-0.5f, 0.5f);
            size_t nonFinite = 0;
            double rest = 0, largest = 0;
            float f = 1000;  // where the tail rings out
            for (size_t i = 0; i < frames + tail; ++i) {
                f = i < frames ? pattern.at(i, c.lowest, c.highest, g) : 1000.0f;
                const float y = step(f, i < frames ? input(noise) : 0.0f);
                // Non-finite samples are counted but kept out of largest, which would otherwise
                // become infinite and loosen the limit on rest.
                if (!std::isfinite(y)) ++nonFinite;
                else largest = std::max(largest, double(std::fabs(y)));
                // Covers the last 1000 frames only, which is where the filter has to be quiet.
                if (i + 1000 >= frames + tail) rest = std::max(rest, double(std::fabs(y)));
            }
            EXPECT_EQ(nonFinite, 0u) << c.label << ", " << pattern.name;
            // The limit scales with the loudest output but does not drop below 0.001: a peak of 50
            // allows 0.05, a peak of 0.2 still allows 0.001.
            EXPECT_LT(rest, 1e-3 * std::max(1.0, largest)) << c.label << ", " << pattern.name << ": still " << rest;
        }
    }
    sp_destroy(&sp);
}
