// The singing voice against a plain step-by-step evaluation of its equations (glottal pulse,
// waveguide tract with nasal branch, block reshaping, transients), written out here in the
// model's own float precision, sample by sample at 44.1 and 96 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernels/modules/VocalTract.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;

namespace {

constexpr float kTractPi = 3.14159265358979f;

// Produces the glottal pulse. setUp() turns freq and tenseness into the waveform's coefficients,
// and sample() calls it again only when a period ends, so a changed control is heard from the next
// period on. T must be set and setUp() called once before the first sample, because length starts
// at 0 and sample() divides by it.
struct Glottis {
    float freq = 140, tenseness = 0.6f, Rd = 0, length = 0, time = 0;
    float alpha = 0, E0 = 0, epsilon = 0, shift = 0, delta = 0, Te = 0, omega = 0, T = 0;

    void setUp() {
        Rd = 3 * (1 - tenseness);
        length = 1 / freq;
        // Tenseness 1 gives Rd = 0, and the lower clamp then keeps Ra at 0.014, so epsilon = 1 /
        // Ra stays finite.
        const float rd = std::clamp(Rd, 0.5f, 2.7f);
        const float Ra = 0.048f * rd - 0.01f;
        const float Rk = 0.118f * rd + 0.224f;
        const float Rg = (Rk / 4) * (0.5f + 1.2f * Rk) / (0.11f * rd - Ra * (0.5f + 1.2f * Rk));
        const float Tp = 1 / (2 * Rg);
        // Times are fractions of a period. Tenseness 0.6 gives Rd = 1.2, Tp of about 0.51 and Te
        // of about 0.69.
        Te = Tp + Tp * Rk;
        epsilon = 1 / Ra;
        shift = std::exp(-epsilon * (1 - Te));
        // Scales the closing part of the pulse so that it runs from -1 at t = Te to 0 at t = 1.
        delta = 1 - shift;
        const float rhs = ((1 / epsilon) * (shift - 1) + (1 - Te) * shift) / delta;
        const float lower = rhs - (Te - Tp) / 2;
        omega = kTractPi / Tp;
        const float s = std::sin(omega * Te);
        const float y = kTractPi * s * lower / (2 * Tp);
        alpha = std::log(y) / (Tp / 2 - Te);
        // Makes the opening part reach exactly -1 at t = Te, so that the two parts meet without a
        // step. omega * Te is beyond pi, so s is negative and E0 positive.
        E0 = -1 / (s * std::exp(alpha * Te));
    }

    float sample(sp_context* sp) {
        time += T;
        if (time > length) {
            // Subtracts the old length before setUp() replaces it, and keeps the remainder so that
            // the pitch does not drift.
            time -= length;
            setUp();
        }
        const float t = time / length;
        float v = t > Te ? (shift - std::exp(-epsilon * (t - Te))) / delta
                         : E0 * std::exp(alpha * t) * std::sin(omega * t);
        // Scales a 31-bit draw to the range from -1 to 1. The draw is made even at tenseness 1,
        // where its gain is 0, so the random sequence advances once per sample whatever the
        // controls are.
        const float noise = (float(sp_rand(sp)) * float(std::ldexp(1.0, -31))) * 2 - 1;
        return v + ((1 - std::sqrt(tenseness)) * 0.3f * noise) * 0.2f;
    }
};

// One entry of the tract's fixed pool. Entries in use form a list through next, an index into the
// pool, with -1 at its end.
struct Transient {
    int position = 0;
    float alive = 0, lifetime = 0, strength = 0, exponent = 0;
    bool free = true;
    int next = -1;
};

// Waveguide of 44 sections with a nose branch joined at section 17. R and L hold the waves
// travelling in each direction, and reflection[i] belongs to the boundary between sections i - 1
// and i. Each block calls reshape(), then reflections(), then run() twice per sample; run() moves
// between the old and new coefficients so that a shape change is not heard as a step.
struct Tract {
    static constexpr int n = 44, noseLength = 28, noseStart = 17, tipStart = 32;
    float diameter[n], target[n], R[n] = {}, L[n] = {}, A[n] = {};
    float reflection[n + 1] = {}, newReflection[n + 1] = {}, outL[n + 1] = {}, outR[n + 1] = {};
    float noseL[noseLength] = {}, noseR[noseLength] = {}, noseOutL[noseLength + 1] = {},
          noseOutR[noseLength + 1] = {}, noseReflection[noseLength + 1] = {}, noseDiameter[noseLength],
          noseA[noseLength] = {};
    float reflLeft = 0, reflRight = 0, reflNose = 0, newReflLeft = 0, newReflRight = 0, newReflNose = 0;
    float velumTarget = 0.01f;
    int lastObstruction = -1;
    float lipOutput = 0, noseOutput = 0, blockTime = 0, T = 0;
    Transient pool[4];
    // rememberedFree is the slot to use next, or -1 when startTransient() has to search for one.
    int head = -1, active = 0, rememberedFree = 0;

    explicit Tract(float sr) {
        for (int i = 0; i < n; ++i) diameter[i] = target[i] = i < 7 ? 0.6f : i < 12 ? 1.1f : 1.5f;
        blockTime = 512 / sr;
        T = 1 / sr;
        for (int i = 0; i < noseLength; ++i) {
            const float d = 2 * float(i) / float(noseLength);
            // The nose widens from 0.4 to the cap of 1.9 around its middle and narrows again: at i
            // = 14, d is 1 and the formula's 2.0 is cut to 1.9.
            noseDiameter[i] = std::min(d < 1 ? 0.4f + 1.6f * d : 0.5f + 1.5f * (2 - d), 1.9f);
        }
        noseDiameter[0] = velumTarget;
        // Runs while noseA is still all zero, so these first junction coefficients are those of a
        // closed nose, with newReflNose at -1. The first block's reflections() call moves them
        // into the old set.
        reflections();
        for (int i = 0; i < noseLength; ++i) noseA[i] = noseDiameter[i] * noseDiameter[i];
        // Set once: later velum movement changes noseA[0] and the junction, but not these
        // coefficients.
        for (int i = 1; i < noseLength; ++i)
            noseReflection[i] = (noseA[i - 1] - noseA[i]) / (noseA[i - 1] + noseA[i]);
    }

    // Moves value towards goal by at most one step, with different limits for rising and falling,
    // and stops at goal instead of passing it.
    static float toward(float value, float goal, float up, float down) {
        if (value < goal) return std::min(value + up, goal);
        return std::max(value - down, goal);
    }

    void startTransient(int position) {
        // With all four slots busy the new click is dropped.
        if (active == 4) return;
        int slot = rememberedFree;
        if (slot < 0)
            for (int i = 0; i < 4 && slot < 0; ++i)
                if (pool[i].free) slot = i;
        if (slot < 0) return;
        pool[slot].next = head;
        head = slot;
        ++active;
        // The initial values are lifetime 0.2 s, strength 0.3 and exponent 200. The slot's own
        // next is read before the assignment, so the link made above survives.
        pool[slot] = {position, 0, 0.2f, 0.3f, 200, false, pool[slot].next};
        rememberedFree = -1;
    }

    // Unlinks the slot, either by moving the head or by finding the entry that points to it, and
    // remembers it for the next click.
    void removeTransient(int slot) {
        rememberedFree = slot;
        if (head == slot) {
            head = pool[slot].next;
        } else {
            for (int k = head; k >= 0; k = pool[k].next)
                if (pool[k].next == slot) {
                    pool[k].next = pool[slot].next;
                    break;
                }
        }
        --active;
        pool[slot].free = true;
    }

    void reshape() {
        // About 0.174 per block at 44.1 kHz. Closing moves by twice that, so a section going from
        // 1.5 to 0 needs five blocks.
        const float amount = blockTime * 15;
        int obstruction = -1;
        for (int i = 0; i < n; ++i) {
            // Tested before the section moves, so it describes the shape of the block just played.
            // With several closed sections the highest index wins.
            if (diameter[i] < 0.001f) obstruction = i;
            // Opening speed rises along the tongue: 0.6 below section 17, 0.68 at section 20 and 1
            // from section 32.
            const float slow = i < noseStart   ? 0.6f
                               : i >= tipStart ? 1.0f
                                               : 0.6f + 0.4f * float(i - noseStart) / float(tipStart - noseStart);
            diameter[i] = toward(diameter[i], target[i], slow * amount, 2 * amount);
        }
        // A click needs a closure that has just gone and a nearly shut velum: a velum diameter of
        // 0.01 gives an area of 0.0001, while full nasality heads for about 0.66 and makes none.
        if (lastObstruction >= 0 && obstruction == -1 && noseA[0] < 0.05f) startTransient(lastObstruction);
        lastObstruction = obstruction;
        noseDiameter[0] = toward(noseDiameter[0], velumTarget, 0.25f * amount, 0.1f * amount);
        noseA[0] = noseDiameter[0] * noseDiameter[0];
    }

    // Keeps the previous coefficients and computes new ones from the current diameters, so it has
    // to follow reshape().
    void reflections() {
        for (int i = 0; i < n; ++i) A[i] = diameter[i] * diameter[i];
        for (int i = 1; i < n; ++i) {
            reflection[i] = newReflection[i];
            // A closed section would give 0 / 0 beside another closed one, so it gets a fixed,
            // almost total reflection. Equal areas give 0 and let the wave through unchanged.
            newReflection[i] = A[i] == 0 ? 0.999f : (A[i - 1] - A[i]) / (A[i - 1] + A[i]);
        }
        reflLeft = newReflLeft;
        reflRight = newReflRight;
        reflNose = newReflNose;
        const float sum = A[noseStart] + A[noseStart + 1] + noseA[0];
        newReflLeft = (2 * A[noseStart] - sum) / sum;
        newReflRight = (2 * A[noseStart + 1] - sum) / sum;
        newReflNose = (2 * noseA[0] - sum) / sum;
    }

    // Advances the waves by half a sample. lambda is the position inside the block, from 0 towards
    // 1, and weights the old coefficients against the new.
    void run(float x, float lambda) {
        int k = head;
        // Counts from a copy of active, because removeTransient() lowers it inside the loop.
        for (int count = active; count > 0 && k >= 0; --count) {
            const int next = pool[k].next;
            // The amplitude halves every 5 ms: 0.3 at the start, 0.15 once alive reaches 0.005. It
            // is shared equally between the two directions.
            const float amplitude = pool[k].strength * std::pow(2.0f, -pool[k].exponent * pool[k].alive);
            R[pool[k].position] += amplitude * 0.5f;
            L[pool[k].position] += amplitude * 0.5f;
            // Half a sample period, since run() is called twice per sample.
            pool[k].alive += T * 0.5f;
            if (pool[k].alive > pool[k].lifetime) removeTransient(k);
            k = next;
        }
        // The glottis end reflects 0.75 of the returning wave and adds the source; the lip end
        // reflects 0.85 with its sign inverted.
        outR[0] = L[0] * 0.75f + x;
        outL[n] = R[n - 1] * -0.85f;
        // Results go to outR and outL, so each boundary sees the waves from before this step.
        // Updating R and L in place would let a wave cross several sections at once.
        for (int i = 1; i < n; ++i) {
            const float r = reflection[i] * (1 - lambda) + newReflection[i] * lambda;
            const float w = r * (R[i - 1] + L[i]);
            outR[i] = R[i - 1] - w;
            outL[i] = L[i] + w;
        }
        const int j = noseStart;
        float r = newReflLeft * (1 - lambda) + reflLeft * lambda;
        // Replaces what the loop wrote for boundary 17, because three branches meet there: throat,
        // mouth and nose.
        outL[j] = r * R[j - 1] + (1 + r) * (noseL[0] + L[j]);
        r = newReflRight * (1 - lambda) + reflRight * lambda;
        outR[j] = r * L[j] + (1 + r) * (R[j - 1] + noseL[0]);
        r = newReflNose * (1 - lambda) + reflNose * lambda;
        noseOutR[0] = r * noseL[0] + (1 + r) * (L[j] + R[j - 1]);
        for (int i = 0; i < n; ++i) {
            // Each half step loses 0.1 percent, which damps the tract.
            R[i] = outR[i] * 0.999f;
            L[i] = outL[i + 1] * 0.999f;
        }
        lipOutput = R[n - 1];
        noseOutL[noseLength] = noseR[noseLength - 1] * -0.85f;
        for (int i = 1; i < noseLength; ++i) {
            const float w = noseReflection[i] * (noseR[i - 1] + noseL[i]);
            noseOutR[i] = noseR[i - 1] - w;
            noseOutL[i] = noseL[i] + w;
        }
        for (int i = 0; i < noseLength; ++i) {
            noseR[i] = noseOutR[i];
            noseL[i] = noseOutL[i + 1];
        }
        noseOutput = noseR[noseLength - 1];
    }
};

// The five musical controls over the voice.
struct VoiceControls {
    float frequency = 160, position = 0.5f, diameter = 1, tenseness = 0.6f, nasality = 0;
};

// Renders 512 samples whenever counter is 0 and then hands them out one by one, so controls act at
// block boundaries only.
struct Voice {
    Glottis glottis;
    Tract tract;
    float block[512] = {};
    int counter = 0;

    explicit Voice(float sr) : tract(sr) {
        glottis.T = 1 / sr;
        glottis.setUp();
    }

    void tongue(float index, float diameter) {
        for (int i = 10; i < 39; ++i) {
            const float t = 1.1f * kTractPi * (index - float(i)) / float(32 - 10);
            // This is the diameter the tongue takes at its own index, since cos(0) = 1 leaves the
            // target equal to fixed: a diameter of 3.5 gives 3, and 1.05 gives about 1.37.
            const float fixed = 2 + (diameter - 2) / 1.5f;
            float curve = (1.5f - fixed) * std::cos(t);
            if (i == 10 - 2 || i == 39 - 1) curve *= 0.8f;
            if (i == 10 || i == 39 - 2) curve *= 0.94f;
            tract.target[i] = 1.5f - curve;
        }
    }

    // The wrapper's block-start step: the velum and the tongue.
    void blockControls(const VoiceControls& c) {
        tract.velumTarget = 0.01f + 0.8f * c.nasality;
        tongue(12 + 16 * c.position, 3.5f * c.diameter);
    }

    float compute(sp_context* sp) {
        if (counter == 0) {
            tract.reshape();
            tract.reflections();
            for (int i = 0; i < 512; ++i) {
                const float g = glottis.sample(sp);
                // Both half steps take the same glottal sample, but their lambda values are half a
                // sample apart.
                tract.run(g, float(i) / 512);
                const float first = tract.lipOutput + tract.noseOutput;
                tract.run(g, (float(i) + 0.5f) / 512);
                // The factor 0.125 averages the two half steps and scales the result by a quarter.
                block[i] = (first + tract.lipOutput + tract.noseOutput) * 0.125f;
            }
        }
        const float out = block[counter];
        counter = (counter + 1) % 512;
        return out;
    }

    float sample(sp_context* sp, const VoiceControls& c) {
        // Has to precede compute(), which reshapes the tract from these targets in the same call.
        if (counter == 0) blockControls(c);
        glottis.freq = c.frequency;
        glottis.tenseness = c.tenseness;
        return compute(sp);
    }
};

struct VoiceScene {
    std::string name;
    // VoiceControls for a block; `shape` may also set target diameters of both tracts (section, diameter).
    std::function<VoiceControls(int block)> controls;
    std::function<void(int block, const std::function<void(int, float)>& setTarget)> shape;
};

}  // namespace

// Runs the module and the reference side by side, each on its own context so that their random
// sequences advance separately but equally. Sixty blocks make 30720 samples per scene, about 0.7 s
// at 44.1 kHz and 0.32 s at 96 kHz.
TEST(VocalTractEquations, TheVoiceFollowsItsEquationsSampleBySample) {
    const std::vector<VoiceScene> scenes = {
        {"defaults with breath", [](int) { return VoiceControls{}; }, nullptr},
        {"tense and nasal, gliding",
         [](int b) {
             VoiceControls c;
             c.frequency = b < 30 ? 220.0f : 97.0f;
             // Full tenseness removes the breath noise and puts Rd on its lower clamp.
             c.tenseness = 1;
             c.nasality = 1;
             // Glides from 0.2 in the first block to 0.79 in the last.
             c.position = 0.2f + 0.01f * float(b);
             c.diameter = b % 8 < 4 ? 0.3f : 0.9f;
             return c;
         },
         nullptr},
        {"a closed section opens with a click",
         [](int) {
             VoiceControls c;
             c.tenseness = 0.9f;
             return c;
         },
         // Sections 20 and 25 shut then open (while the velum stays shut): transients start.
         [](int b, const std::function<void(int, float)>& setTarget) {
             // Section 25 opens at block 20, after section 20, so the first click starts there in
             // block 21. The second closure involves section 20 alone, and its click comes in
             // block 45.
             const bool shut = (b >= 2 && b < 16) || (b >= 30 && b < 44);
             setTarget(20, shut ? 0.0f : 1.5f);
             setTarget(25, b >= 4 && b < 20 ? 0.0f : 1.5f);
         }},
    };
    for (int rate : {44100, 96000}) {
        for (const auto& scene : scenes) {
            SCOPED_TRACE(scene.name + " at " + std::to_string(rate));
            testsupport::Context modelContext(rate), referenceContext(rate);
            sp_vocwrapper* model = nullptr;
            sp_vocwrapper_create(&model);
            sp_vocwrapper_init(modelContext.sp, model);
            Voice reference{float(rate)};
            double peak = 0, worst = 0;
            bool clicked = false;
            for (int block = 0; block < 60; ++block) {
                const VoiceControls c = scene.controls(block);
                model->freq = c.frequency;
                model->pos = c.position;
                model->diam = c.diameter;
                model->tenseness = c.tenseness;
                model->nasal = c.nasality;
                for (int i = 0; i < 512; ++i) {
                    float got = 0, want = 0;
                    if (scene.shape) {
                        // The wrapper's steps by hand, so the scene's targets stand over the tongue's.
                        if (i == 0) {
                            reference.blockControls(c);
                            sp_voc_set_velum(model->voc, 0.01f + 0.8f * c.nasality);
                            sp_voc_set_tongue_shape(model->voc, 12 + 16 * c.position, 3.5f * c.diameter);
                            scene.shape(block, [&](int section, float d) {
                                reference.tract.target[section] = d;
                                model->voc->tr.target_diameter[section] = d;
                            });
                        }
                        sp_voc_set_frequency(model->voc, c.frequency);
                        sp_voc_set_tenseness(model->voc, c.tenseness);
                        sp_voc_compute(modelContext.sp, model->voc, &got);
                        reference.glottis.freq = c.frequency;
                        reference.glottis.tenseness = c.tenseness;
                        want = reference.compute(referenceContext.sp);
                    } else {
                        sp_vocwrapper_compute(modelContext.sp, model, nullptr, &got);
                        want = reference.sample(referenceContext.sp, c);
                    }
                    // Taken from the reference, so a faulty module cannot widen its own tolerance.
                    peak = std::max(peak, double(std::fabs(want)));
                    worst = std::max(worst, double(std::fabs(got - want)));
                    clicked = clicked || reference.tract.active > 0;
                }
            }
            // Without this, two silent outputs would count as a match.
            EXPECT_GT(peak, 1e-3);
            EXPECT_LE(worst, 1e-4 * peak + 1e-7);
            if (scene.shape) {
                EXPECT_TRUE(clicked);
            }
            sp_vocwrapper_destroy(&model);
        }
    }
}
