/*
 * Implements three sound models whose records carry all their state between one-sample computes.
 * The drip model sends decaying noise through three resonators that random events retune; the bar
 * advances a grid of displacements and reads it at a moving point; the string loops over a noise
 * buffer that is smoothed on every pass. The drip and string inits and triggers, and the drip's
 * frames, draw from the context's generator, so the order of calls affects the sound. The bar and
 * the string keep their samples in auxiliary buffers that init sets up and destroy frees, so init
 * must come before compute.
 */
#include "kernels/modules/PhysicalModels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/modules/ModuleSupport.h"

namespace tessaly {

namespace {

constexpr double kModelTwoPi = 6.283185307179586;

// A value in about [-1, 1] from one draw of the context's generator.
float dripNoise(sp_context* sp) noexcept {
    // A draw of 0 lands near -1 and a draw of 2147483647 near 1.
    return static_cast<float>((static_cast<double>(sp_rand(sp)) - 1073741823.5) * 9.313225754828403e-10);
}

// First feedback coefficient of a two-pole resonator with pole radius 0.9985: twice the radius is
// 1.997, and its square is the 0.997002 that init stores as the second coefficient.
float resonatorCoefficient(float hz, float d) noexcept { return -1.997f * std::cos(hz * d); }

}  // namespace

int sp_drip_create(sp_drip** p) { return createRecord(p); }
int sp_drip_destroy(sp_drip** p) { return destroyRecord(p); }

// Also serves as the restart on a trigger, so a triggered frame puts the controls back to these
// defaults along with the state; only dettack is carried over.
int sp_drip_init(sp_context* sp, sp_drip* p, float dettack) {
    const double d = kModelTwoPi / static_cast<double>(sp->sr);
    p->amp = 0.3f;
    p->dettack = dettack;
    p->num_tubes = 10.0f;
    p->damp = 0.2f;
    p->shake_max = 0.0f;
    p->freq = 450.0f;
    p->freq1 = 600.0f;
    p->freq2 = 720.0f;
    p->snd_level_prev_shake_max = 0.0f;
    p->shakeEnergy = 60.000004f;
    p->outputs00 = p->outputs01 = p->outputs10 = p->outputs11 = p->outputs20 = p->outputs21 = 0.0f;
    p->coeffs00 = static_cast<float>(-1.997 * std::cos(450.0 * d));
    p->coeffs10 = static_cast<float>(-1.997 * std::cos(600.0 * d));
    p->coeffs20 = static_cast<float>(-1.997 * std::cos(750.0 * d));
    p->coeffs01 = p->coeffs11 = p->coeffs21 = 0.99700224f;
    p->finalZ0 = p->finalZ1 = p->finalZ2 = 0.0f;
    p->sndLevel = 0.0f;
    p->gains0 = p->gains1 = p->gains2 = 0.2302585f;
    p->center_freqs0 = 450.0f;
    p->center_freqs1 = 600.0f;
    p->center_freqs2 = 750.0f;
    p->soundDecay = 0.95f;
    p->systemDecay = 0.996f;
    p->num_objects = 10.0f;
    p->res_freq0 = 450.0f;
    p->res_freq1 = 600.0f;
    p->res_freq2 = 750.0f;
    p->shake_damp = 0.0f;
    // The lifetime in frames: a dettack of 0.5 s at 48000 Hz counts down from 24000.
    p->kloop = static_cast<int32_t>(static_cast<float>(sp->sr) * dettack);
    return 1;
}

int sp_drip_compute(sp_context* sp, sp_drip* p, const float* trig, float* out) noexcept {
    if (*trig != 0.0f) sp_drip_init(sp, p, p->dettack);
    const float d = static_cast<float>(kModelTwoPi) / static_cast<float>(sp->sr);

    // In this and the following blocks a control of 0 means "keep the current value", and work is
    // done only when a control differs from the value last taken.
    if (p->num_tubes != 0.0f && p->num_tubes != p->num_objects) p->num_objects = std::max(p->num_tubes, 1.0f);
    if (p->freq != 0.0f && p->freq != p->res_freq0) {
        p->res_freq0 = p->freq;
        p->coeffs00 = resonatorCoefficient(p->res_freq0, d);
    }
    if (p->damp != 0.0f && p->damp != p->shake_damp) {
        p->shake_damp = p->damp;
        // More damp means slower loss: the default 0.2 gives a factor of 0.9964 per frame.
        p->systemDecay = 0.996f + p->shake_damp * 0.002f;
    }
    if (p->shake_max != 0.0f && p->shake_max != p->snd_level_prev_shake_max) {
        p->snd_level_prev_shake_max = p->shake_max;
        // Adds energy once per new value, not on each frame: a shake_max of 0.5 adds 100, up to a
        // total of 2000.
        p->shakeEnergy = std::min(p->shakeEnergy + p->shake_max * 2000.0f * 0.1f, 2000.0f);
    }
    if (p->freq1 != 0.0f && p->freq1 != p->res_freq1) {
        p->res_freq1 = p->freq1;
        p->coeffs10 = resonatorCoefficient(p->res_freq1, d);
    }
    if (p->freq2 != 0.0f && p->freq2 != p->res_freq2) {
        p->res_freq2 = p->freq2;
        p->coeffs20 = resonatorCoefficient(p->res_freq2, d);
    }

    // Counts on below 0 (wrapping rather than overflowing after years of rendering).
    p->kloop = static_cast<int32_t>(static_cast<uint32_t>(p->kloop) - 1u);
    // Only the exact hit on 0 cuts the energy. A dettack of 0 starts the count at 0, which steps
    // to -1 first and so passes this test by.
    if (p->kloop == 0) p->shakeEnergy = 0.0f;

    // The draw is cut to 0 ... 32767, so with 10 objects and evenly spread draws an event comes
    // about once in 3277 frames, near 15 a second at 48000 Hz.
    if (p->num_objects > static_cast<float>(sp_rand(sp) & 0x7FFFu)) {
        const uint32_t j = sp_rand(sp) & 3u;
        const float f1 = p->res_freq1;
        if (j == 0) {
            p->center_freqs0 = f1 * (0.75f + 0.25f * dripNoise(sp));
            p->gains0 = std::fabs(dripNoise(sp));
        } else if (j == 1) {
            p->center_freqs1 = f1 * (1.0f + 0.25f * dripNoise(sp));
            p->gains1 = std::fabs(dripNoise(sp));
        } else {
            // Both 2 and 3 land here, so the third resonator takes half of the events. With freq1
            // at 600 the new centres lie around 300 to 600, 450 to 750 and 600 to 900 Hz.
            p->center_freqs2 = f1 * (1.25f + 0.25f * dripNoise(sp));
            p->gains2 = std::fabs(dripNoise(sp));
        }
    }

    // Each gain fades on its own while its centre creeps upward. As long as the gain is above its
    // threshold, the coefficient set here replaces the one the frequency controls gave above. From
    // 0.23 the first gain needs about 3600 frames to fall to 0.001.
    p->gains0 *= 0.9985f;
    if (p->gains0 > 0.001f) {
        p->center_freqs0 *= 1.0001f;
        p->coeffs00 = resonatorCoefficient(p->center_freqs0, d);
    }
    p->gains1 *= 0.9985f;
    if (p->gains1 > 0.0f) {
        p->center_freqs1 *= 1.0001f;
        p->coeffs10 = resonatorCoefficient(p->center_freqs1, d);
    }
    p->gains2 *= 0.9985f;
    if (p->gains2 > 0.001f) {
        p->center_freqs2 *= 1.0001f;
        p->coeffs20 = resonatorCoefficient(p->center_freqs2, d);
    }

    // The decayed energy is stored back at the end of the frame, while soundDecay scales this
    // frame's level only and does not build up.
    const float e = p->shakeEnergy * p->systemDecay;
    const float level = e * p->soundDecay;
    const float input = level * dripNoise(sp);

    // Two-pole recursion on the last two outputs. The older output must be moved before the newer
    // one is replaced.
    const float y0 = p->gains0 * input - p->coeffs00 * p->outputs00 - p->coeffs01 * p->outputs01;
    p->outputs01 = p->outputs00;
    p->outputs00 = y0;
    const float y1 = p->gains1 * input - p->coeffs10 * p->outputs10 - p->coeffs11 * p->outputs11;
    p->outputs11 = p->outputs10;
    p->outputs10 = y1;
    const float y2 = p->gains2 * input - p->coeffs20 * p->outputs20 - p->coeffs21 * p->outputs21;
    p->outputs21 = p->outputs20;
    p->outputs20 = y2;

    const float z = 4.0f * (p->gains0 * y0 + p->gains1 * y1 + p->gains2 * y2);
    // After this shift finalZ2 is the mix from two frames ago, so the output is a two-frame
    // difference, which cancels any constant offset.
    p->finalZ2 = p->finalZ1;
    p->finalZ1 = p->finalZ0;
    p->finalZ0 = z;
    *out = (p->finalZ2 - z) * 0.005f;

    p->shakeEnergy = e;
    p->sndLevel = level;
    return 1;
}

// Bar.

namespace {

// Displacements a strike of the largest velocity stays far below.
constexpr float kBarLimit = 100.0f;

void barCoefficients(sp_context* sp, sp_bar* p) noexcept {
    const float K = p->iK;
    const float b = p->ib;
    const float dt = 1.0f / static_cast<float>(sp->sr);
    // A decay of 0 s would make the loss infinite and the scheme not a number.
    const float t30 = std::max(p->T30, 1e-3f);
    // Loss chosen so that, with ib at 0, the amplitude falls by a factor of about 1000 over t30
    // seconds.
    const float sig = 2.0f * static_cast<float>(sp->sr) * (std::pow(10.0f, 3.0f * dt / t30) - 1.0f);
    const float dx = 1.0f / static_cast<float>(p->N);
    const float dx2 = dx * dx;
    const float dx4 = dx2 * dx2;
    const float D = 1.0f + sig * dt / 2.0f;
    // Weights for the next row: s0, s1 and s2 apply to the last row at distance 0, 1 and 2, t0 and
    // t1 to the row before it at distance 0 and 1. D moves the loss on the unknown row to this
    // side, so each new point is computed directly.
    p->s0 = (2.0f - 6.0f * K * K * dt * dt / dx4 - 2.0f * b * dt / dx2) / D;
    p->s1 = (4.0f * K * K * dt * dt / dx4 + b * dt / dx2) / D;
    p->s2 = -K * K * dt * dt / (dx4 * D);
    p->t0 = (-1.0f + 2.0f * b * dt / dx2 + sig * dt / 2.0f) / D;
    p->t1 = -b * dt / (dx2 * D);
}

}  // namespace

int sp_bar_create(sp_bar** p) {
    *p = new sp_bar{};
    return 1;
}

int sp_bar_destroy(sp_bar** p) {
    if (*p) sp_auxdata_free(&(*p)->w_aux);
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_bar_init(sp_context* sp, sp_bar* p, float iK, float ib) {
    p->bcL = 1.0f;
    p->bcR = 1.0f;
    p->iK = iK;
    p->ib = ib;
    p->scan = 0.23f;
    p->T30 = 3.0f;
    p->pos = 0.2f;
    p->vel = 500.0f;
    p->wid = 0.05f;
    const float dt = 1.0f / static_cast<float>(sp->sr);
    // The root is the smallest grid spacing at which the scheme stays stable, and truncating the
    // count keeps the spacing at or above it. With iK = 3, ib = 0.001 and 48000 Hz the quotient is
    // about 89.4, so N is 89.
    const int32_t N = static_cast<int32_t>(1.0f / std::sqrt(dt * (ib + std::hypot(ib, 2.0f * iK))));
    p->N = std::max(N, 2);
    // Three rows of N + 1 points, each with two extra points at both ends: for N = 89 that is 3 *
    // 94 = 282 floats.
    const size_t floats = 3 * (static_cast<size_t>(p->N) + 5);
    if (p->w_aux.ptr && p->w_aux.size == floats * sizeof(float)) {
        std::memset(p->w_aux.ptr, 0, floats * sizeof(float));
    } else {
        if (p->w_aux.ptr) sp_auxdata_free(&p->w_aux);
        sp_auxdata_alloc(&p->w_aux, floats * sizeof(float));
    }
    auto* grid = static_cast<float*>(p->w_aux.ptr);
    // Compute rotates these pointers, so every init sets them back to the start of their rows.
    p->w = grid;
    p->w1 = grid + (p->N + 5);
    p->w2 = grid + 2 * (p->N + 5);
    barCoefficients(sp, p);
    p->step = 0;
    p->first = 0;
    return 1;
}

int sp_bar_compute(sp_context* sp, sp_bar* p, const float* trig, float* out) noexcept {
    // The strike itself happens further down, when first is 0. T30 reaches the coefficients only
    // here and in init, so a change waits for the next trigger.
    if (*trig != 0.0f) {
        p->first = 0;
        barCoefficients(sp, p);
    }
    const long bl = std::lrint(p->bcL);
    const long br = std::lrint(p->bcR);
    // One test for both ends: a value outside 0 ... 3, negative ones included, has a bit set above
    // the lowest two.
    if (((bl | br) & ~3L) != 0) return 0;

    const int N = p->N;
    float* W = p->w;
    float* W1 = p->w1;
    float* W2 = p->w2;
    auto at = [](float* row, int n) -> float& { return row[n + 2]; };

    // The ends are imposed on the last row before it is read. 1 holds the end and its neighbour at
    // zero; 2 holds the end at zero and mirrors the neighbour with the opposite sign, so the end
    // can turn; 3 leaves the end free by extending the row outward. Free ends at 1 and 2 give 0
    // and then -1, a straight line. 0 changes nothing.
    if (bl == 1) {
        at(W1, 0) = at(W1, 1) = 0.0f;
    } else if (bl == 2) {
        at(W1, 0) = 0.0f;
        at(W1, -1) = -at(W1, 1);
    } else if (bl == 3) {
        at(W1, -1) = 2.0f * at(W1, 0) - at(W1, 1);
        at(W1, -2) = 3.0f * at(W1, -1) - 3.0f * at(W1, 0) + at(W1, 1);
    }
    if (br == 1) {
        at(W1, N - 1) = at(W1, N) = 0.0f;
    } else if (br == 2) {
        at(W1, N) = 0.0f;
        at(W1, N + 1) = -at(W1, N - 1);
    } else if (br == 3) {
        at(W1, N + 1) = 2.0f * at(W1, N) - at(W1, N - 1);
        at(W1, N + 2) = 3.0f * at(W1, N + 1) - 3.0f * at(W1, N) + at(W1, N - 1);
    }

    bool finite = true;
    for (int n = 0; n <= N; ++n) {
        const float v = p->s0 * at(W1, n) + p->s1 * (at(W1, n + 1) + at(W1, n - 1)) +
                        p->s2 * (at(W1, n + 2) + at(W1, n - 2)) + p->t0 * at(W2, n) +
                        p->t1 * (at(W2, n + 1) + at(W2, n - 1));
        at(W, n) = v;
        // Written as "below the limit" because a NaN fails that comparison too.
        finite = finite && std::fabs(v) < kBarLimit;
    }
    if (!finite) {
        // Free ends can make the scheme grow without bound (and a grid that left the finite
        // numbers never comes back): far beyond any struck displacement the bar starts at rest.
        std::memset(p->w_aux.ptr, 0, p->w_aux.size);
    }

    // Runs after the grid check, so a strike also lands on a grid that was just cleared.
    if (p->first == 0) {
        p->first = 1;
        const float width = p->wid;
        for (int n = 0; n < N; ++n) {
            const float c = std::fabs(static_cast<float>(n) / static_cast<float>(N) - p->pos);
            if (c <= width) {
                // A width of 0 strikes at most a point lying exactly at pos, and the guard avoids
                // 0 / 0 there.
                const float ratio = width > 0.0f ? c / width : 0.0f;
                // A raised cosine with its peak of vel / sr at the centre and 0 at the edge. Only
                // the new row gets it, so one step of difference to the last row acts as a
                // velocity.
                at(W, n) += (1.0f / static_cast<float>(sp->sr)) * p->vel * 0.5f *
                            (1.0f + std::cos(static_cast<float>(M_PI) * ratio));
            }
        }
    }

    // The pickup swings across the bar scan times a second. The sum of products below is the sine
    // of w * (step + 1), moved from -1 ... 1 into 0 ... 1.
    const float w = static_cast<float>(kModelTwoPi) * p->scan / static_cast<float>(sp->sr);
    const float ws = w * static_cast<float>(p->step);
    float x = 0.5f + 0.5f * (std::sin(ws) * std::cos(w) + std::cos(ws) * std::sin(w));
    // The negated comparison also turns a NaN into 0, which keeps the grid index valid.
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    // At x = 1 this is N, and the neighbour N + 1 is one of the extra end points, read with weight
    // 0.
    const int i = static_cast<int>(x * static_cast<float>(N));
    const float frac = x * static_cast<float>(N) - static_cast<float>(i);
    *out = (1.0f - frac) * at(W, i) + frac * at(W, i + 1);

    p->step = static_cast<int32_t>(static_cast<uint32_t>(p->step) + 1u);
    // Rotates the rows without copying: the new row becomes the last one, and the oldest is
    // overwritten next frame.
    float* next = p->w2;
    p->w2 = p->w1;
    p->w1 = p->w;
    p->w = next;
    return 1;
}

// Plucked string.

namespace {

void pluckFill(sp_context* sp, sp_pluck* p) noexcept {
    float* b = sp_pluck_buffer(p);
    // Scales each draw to about -1 ... 1. Restarting the phase below makes the new noise play from
    // its first entry.
    for (int32_t i = 0; i < p->npts; ++i)
        b[i] = (static_cast<float>(sp_rand(sp)) * 4.656612873077393e-10f) * 2.0f - 1.0f;
    p->phs256 = 0;
}

void pluckSmooth(sp_pluck* p) noexcept {
    float* b = sp_pluck_buffer(p);
    float prev = b[0];
    // Closes the loop: the entry past the end becomes the new start, and has to be taken before
    // the pass below changes it.
    b[0] = b[p->npts];
    for (int32_t i = 1; i <= p->npts; ++i) {
        // Averages each entry with the already smoothed one before it, which makes this a
        // recursive low-pass: 1, 0, 0 leaves 0.5 and 0.25 in the second and third entries. High
        // partials therefore fade first.
        prev = (prev + b[i]) * 0.5f;
        b[i] = prev;
    }
}

}  // namespace

int sp_pluck_create(sp_pluck** p) {
    *p = new sp_pluck{};
    return 1;
}

int sp_pluck_destroy(sp_pluck** p) {
    if (*p) sp_auxdata_free(&(*p)->auxch);
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_pluck_init(sp_context* sp, sp_pluck* p, float ifreq) {
    p->amp = 0.5f;
    p->freq = ifreq;
    p->ifreq = ifreq;
    // One period of the initial pitch in samples, 109 for 440 Hz at 48000 Hz, with 64 as the
    // minimum. A frequency of 0 or below skips the division.
    const int32_t points = ifreq > 0.0f ? static_cast<int32_t>(static_cast<float>(sp->sr) / ifreq) : 64;
    p->npts = std::max(points, 64);
    p->maxpts = p->npts;
    const size_t bytes = (static_cast<size_t>(p->npts) + 1) * sizeof(float);
    // The same length keeps its buffer, so a restart on the render thread does not allocate.
    if (p->auxch.ptr && p->auxch.size == bytes) {
        std::memset(p->auxch.ptr, 0, bytes);
    } else {
        if (p->auxch.ptr) sp_auxdata_free(&p->auxch);
        sp_auxdata_alloc(&p->auxch, bytes);
    }
    pluckFill(sp, p);
    // Phase step per hertz in 1/256 of an entry. With 109 points at 48000 Hz it is 28032 / 48000 =
    // 0.584, so 440 Hz steps 256.96, cut to 256, or one entry per frame.
    p->sicps = static_cast<float>((static_cast<double>(p->npts) * 256.0 + 128.0) / static_cast<double>(sp->sr));
    p->init = 1;
    return 1;
}

int sp_pluck_compute(sp_context* sp, sp_pluck* p, const float* trig, float* out) noexcept {
    // Leaves the idle state set by init and plucks again with fresh noise; the buffer length stays
    // as init chose it.
    if (*trig != 0.0f) {
        p->init = 0;
        pluckFill(sp, p);
    }
    if (p->init) {
        *out = 0.0f;
        return 1;
    }
    const float* b = sp_pluck_buffer(p);
    // The upper bits pick the entry and the low eight the fraction. The phase stays below npts *
    // 256, so k + 1 is at most npts, the last float of the buffer.
    const int32_t k = p->phs256 >> 8;
    const float f = static_cast<float>(p->phs256 & 255) / 256.0f;
    *out = p->amp * (b[k] + (b[k + 1] - b[k]) * f);

    const int32_t length = p->npts * 256;
    // Negative or huge frequencies would read outside the buffer; four lengths a sample is
    // far above any pitch the buffer can carry.
    float step = p->freq * p->sicps;
    // Also catches a NaN, which would be undefined to convert to an integer.
    if (!(step > 0.0f)) step = 0.0f;
    step = std::min(step, 4.0f * static_cast<float>(length));
    p->phs256 += static_cast<int32_t>(step);
    // Every full pass over the buffer smooths it once, so higher pitches lose their brightness
    // sooner. The capped step limits this to about four passes in a frame.
    while (p->phs256 >= length) {
        pluckSmooth(p);
        p->phs256 -= length;
    }
    return 1;
}

}  // namespace tessaly
