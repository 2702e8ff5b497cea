/*
 * Computes a stereo reverb one sample per call from a network of eight recirculating delay lines.
 * Input passes a predelay into the lines; each line filters its feedback for decay, delays it and
 * runs it through an allpass, and a sign matrix mixes the eight outputs back into the feeds. Two
 * of the mixed rows form the stereo wet signal, which two equalizers shape before it is blended
 * with the dry input. Parameters live in the engine and are reached through pointers set by
 * sp_zitarev_init, which has to run before any compute call or size query.
 */
#include "kernels/modules/ZitaReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

using platform::dsp::kPiF;
using platform::dsp::kTwoPiF;

// Fixed design of one line. The buffer lengths have to be powers of two, since reads and writes
// wrap by a bit mask.
struct LineSpec {
    float mainSeconds;
    std::size_t mainBuffer;  // at least this long; longer where the rate needs it
    float allpassSeconds;
    std::size_t allpassBuffer;
    int inputChannel;  // 0 left, 1 right
    float inputSign;
    bool allpassPlus;
    int row;  // matrix row (0-based) that feeds the line
};

const LineSpec kLines[8] = {
    {0.219991f, 32768, 0.019123f, 2048, 1, -1.0f, true, 7},
    {0.256891f, 32768, 0.027333f, 4096, 1, -1.0f, true, 1},
    {0.192303f, 16384, 0.029291f, 4096, 1, 1.0f, true, 3},
    {0.210389f, 32768, 0.024421f, 4096, 1, 1.0f, true, 5},
    {0.125f, 16384, 0.013458f, 2048, 0, -1.0f, false, 4},
    {0.127837f, 16384, 0.031604f, 4096, 0, -1.0f, false, 6},
    {0.174713f, 16384, 0.022904f, 4096, 0, 1.0f, false, 2},
    {0.153129f, 16384, 0.020346f, 2048, 0, 1.0f, false, 0},
};

// Signs of the eight line outputs in each matrix row.
const float kMatrix[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},     {1, 1, -1, -1, -1, -1, 1, 1}, {-1, 1, -1, 1, -1, 1, -1, 1},
    {1, -1, 1, -1, -1, 1, -1, 1}, {1, -1, -1, 1, 1, -1, -1, 1}, {-1, -1, -1, -1, 1, 1, 1, 1},
    {-1, -1, 1, 1, -1, -1, 1, 1}, {-1, 1, 1, -1, 1, -1, -1, 1},
};

// Copied slot by slot into the engine's parameters, so the order has to follow the slot indices.
const float kInitialValues[kZitaSlotCount] = {60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1, 0};

// The predelay buffer holds at least 100 ms at the working rate.
constexpr float kPredelayCapacitySeconds = 0.1f;
constexpr std::size_t kPredelayBuffer = 8192;

// The result is strictly greater than n, so a read n samples back stays inside the buffer. With
// minimum 8192, n = 4800 gives 8192 and n = 8192 gives 16384.
std::size_t powerOfTwoAbove(std::size_t n, std::size_t minimum) {
    std::size_t size = minimum;
    while (size <= n) size <<= 1;
    return size;
}

// Rounds to the nearest sample: 0.019123 s at 48 kHz is 917.9, so 918.
int delaySamples(float fs, float seconds) { return static_cast<int>(std::floor(fs * seconds + 0.5f)); }

// A peak filter built from an allpass: at the centre frequency the allpass turns the signal over
// and the gain becomes k in size, while at 0 Hz it passes the signal as it is. A level of 0 dB
// gives k = 1 and a flat response.
struct EqualizerSection {
    float alpha, beta, k;
    EqualizerSection(float f, float levelDb, float fs) noexcept {
        // A centre frequency at or below 0 puts both poles on the unit circle.
        f = std::max(f, 1.0f);
        k = std::pow(10.0f, levelDb / 20.0f);
        const float w0 = kTwoPiF * f / (fs * std::sqrt(std::max(k, 0.0f)));
        alpha = (1.0f - w0) / (1.0f + w0);
        beta = -std::cos(kTwoPiF * f / fs) * (1.0f + alpha);
    }
    // history: [0] current, [1] previous, [2] the one before.
    float run(float x, float* history) const noexcept {
        // Run only once per sample and history; the caller shifts the history afterwards.
        history[0] = x - (beta * history[1] + alpha * history[2]);
        const float a = history[2] + beta * history[1] + alpha * history[0];
        return 0.5f * ((a + x) + k * (a - x));
    }
};

}  // namespace

// All delay memory is one block owned here, cut into sixteen line buffers and two predelay
// buffers. The other pointers point into it and must not be freed.
struct sp_zitarev_engine {
    struct Line {
        int mainDelay = 0;
        int allpassDelay = 0;
        uint32_t mainMask = 0;
        uint32_t allpassMask = 0;
        float* main = nullptr;
        float* allpass = nullptr;
        float decayExponent = 0;
        float lowpass = 0;
        float decay = 0;
        float allpassOut = 0;
    };

    float params[kZitaSlotCount] = {};
    int contextRate = 0;
    float fs = 1;
    Line lines[8];
    float* predelay[2] = {};
    uint32_t predelayMask = 0;
    float rows[8][3] = {};
    float equalizer[2][2][3] = {};  // [section][channel][history]
    float gain = 0;
    float mix = 0;
    uint32_t counter = 0;
    float* memory = nullptr;
    std::size_t memoryFloats = 0;

    ~sp_zitarev_engine() { delete[] memory; }

    // Works out delays and buffer sizes for a rate and hands out the memory. The contents are left
    // undefined, so clear has to follow.
    void layOut(int rate) {
        contextRate = rate;
        // Limiting the rate bounds the memory. contextRate keeps the unlimited value, so
        // sp_zitarev_init still recognises an unchanged rate outside the range.
        fs = static_cast<float>(std::clamp(rate, 1, 192000));
        std::size_t sizes[18];
        const std::size_t predelaySize =
            powerOfTwoAbove(static_cast<std::size_t>(std::floor(fs * kPredelayCapacitySeconds)), kPredelayBuffer);
        sizes[16] = sizes[17] = predelaySize;
        for (int n = 0; n < 8; ++n) {
            Line& l = lines[n];
            l.mainDelay = delaySamples(fs, kLines[n].mainSeconds);
            l.allpassDelay = delaySamples(fs, kLines[n].allpassSeconds);
            // The main buffer is read mainDelay - allpassDelay behind, the allpass buffer
            // allpassDelay - 1 behind: each buffer is long enough that the read never wraps.
            sizes[2 * n] = powerOfTwoAbove(static_cast<std::size_t>(std::max(l.mainDelay - l.allpassDelay, 0)),
                                           kLines[n].mainBuffer);
            sizes[2 * n + 1] =
                powerOfTwoAbove(static_cast<std::size_t>(std::max(l.allpassDelay - 1, 0)), kLines[n].allpassBuffer);
            // -6.90776 is ln 0.001, so exp(decayExponent / T) loses 60 dB in T seconds. The 0.125
            // s line with T = 2 s gets a gain of about 0.649 per pass, and 16 passes give 0.001.
            l.decayExponent = static_cast<float>(l.mainDelay) * -6.90776f / fs;
        }
        std::size_t total = 0;
        for (std::size_t s : sizes) total += s;
        // The block is reused when the total is unchanged, but the delays and masks are set anew
        // either way.
        if (!memory || memoryFloats != total) {
            delete[] memory;
            memory = new float[total];
            memoryFloats = total;
        }
        float* next = memory;
        for (int n = 0; n < 8; ++n) {
            lines[n].main = next;
            lines[n].mainMask = static_cast<uint32_t>(sizes[2 * n] - 1);
            next += sizes[2 * n];
            lines[n].allpass = next;
            lines[n].allpassMask = static_cast<uint32_t>(sizes[2 * n + 1] - 1);
            next += sizes[2 * n + 1];
        }
        predelay[0] = next;
        predelay[1] = next + predelaySize;
        predelayMask = static_cast<uint32_t>(predelaySize - 1);
    }

    // Needs memory from layOut. Gain and mix start at 0, so the output fades in rather than
    // jumping.
    void clear() {
        std::memset(memory, 0, memoryFloats * sizeof(float));
        for (Line& l : lines) l.lowpass = l.decay = l.allpassOut = 0;
        std::memset(rows, 0, sizeof rows);
        std::memset(equalizer, 0, sizeof equalizer);
        gain = mix = 0;
        counter = 0;
    }
};

int sp_zitarev_create(sp_zitarev** p) {
    *p = new sp_zitarev{};
    return 1;
}

// Accepts null at either level, and a record that was never initialised, since deleting a null
// engine does nothing.
int sp_zitarev_destroy(sp_zitarev** p) {
    if (p && *p) {
        delete (*p)->faust;
        delete *p;
        *p = nullptr;
    }
    return 1;
}

// Can be called again: the engine is kept and the buffers are laid out anew only when the rate
// changes, while sound and parameters go back to their starting state.
int sp_zitarev_init(sp_context* sp, sp_zitarev* p) {
    if (!p->faust) p->faust = new sp_zitarev_engine;
    sp_zitarev_engine& e = *p->faust;
    if (!e.memory || e.contextRate != sp->sr) e.layOut(sp->sr);
    e.clear();
    std::copy(std::begin(kInitialValues), std::end(kInitialValues), e.params);
    p->argpos = kZitaSlotCount;
    // The pointers lead into the engine's own array, so a value written through them is seen by
    // the next compute call. They last until sp_zitarev_destroy.
    for (int i = 0; i < kZitaSlotCount; ++i) p->args[i] = &e.params[i];
    p->in_delay = p->args[kZitaPredelay];
    p->lf_x = p->args[kZitaCrossoverFrequency];
    p->rt60_low = p->args[kZitaLowDecayTime];
    p->rt60_mid = p->args[kZitaMidDecayTime];
    p->hf_damping = p->args[kZitaDampingFrequency];
    p->eq1_freq = p->args[kZitaEqualizer1Frequency];
    p->eq1_level = p->args[kZitaEqualizer1Level];
    p->eq2_freq = p->args[kZitaEqualizer2Frequency];
    p->eq2_level = p->args[kZitaEqualizer2Level];
    p->mix = p->args[kZitaMix];
    p->level = p->args[kZitaLevel];
    return 1;
}

// Input and output of the same channel may share storage, but out1 must not be in2, because out1
// is written before in2 is last read.
int sp_zitarev_compute(sp_context*, sp_zitarev* p, const float* in1, const float* in2, float* out1,
                       float* out2) noexcept {
    sp_zitarev_engine& e = *p->faust;
    const float* v = e.params;
    const float fs = e.fs;
    const uint32_t n = e.counter;

    // Smoothing with a time constant of about 1000 samples, roughly 21 ms at 48 kHz, keeps level
    // and mix changes from clicking.
    e.gain = 0.999f * e.gain + 0.001f * std::pow(10.0f, v[kZitaLevel] / 20.0f);
    e.mix = 0.999f * e.mix + 0.001f * v[kZitaMix];

    // A predelay beyond the buffer is held at its longest; a negative one reads nothing ahead.
    e.predelay[0][n & e.predelayMask] = *in1;
    e.predelay[1][n & e.predelayMask] = *in2;
    float predelay = fs * 0.001f * v[kZitaPredelay];
    // Written as a negated test so that NaN also becomes 0.
    if (!(predelay >= 0.0f)) predelay = 0.0f;
    predelay = std::min(predelay, static_cast<float>(e.predelayMask));
    // The unsigned difference may wrap below 0, which the mask puts right: with n = 3 and 2880
    // samples back in 8192, the index is 5315. A predelay of 0 reads the sample just written.
    const uint32_t back = n - static_cast<uint32_t>(predelay);
    const float input[2] = {0.3f * e.predelay[0][back & e.predelayMask], 0.3f * e.predelay[1][back & e.predelayMask]};

    // The crossover stays inside 1 Hz ... 0.49 fs, where the tangent is finite and positive; the
    // damping is at most Nyquist, beyond which the cosine would fold it back down.
    const float crossover = std::clamp(v[kZitaCrossoverFrequency], 1.0f, 0.49f * fs);
    const float t = std::tan(kPiF * crossover / fs);
    const float K = 1.0f / t;
    // A one-pole lowpass with a gain of 1 at 0 Hz, since 2b = 1 - a. At 200 Hz and 48 kHz, a is
    // about 0.974 and b about 0.0129.
    const float b = 1.0f / (K + 1.0f);
    const float a = (K - 1.0f) / (K + 1.0f);
    const float damping = std::min(v[kZitaDampingFrequency], 0.5f * fs);
    const float c = std::cos(kTwoPiF * damping / fs);
    const float lowTime = v[kZitaLowDecayTime];
    const float midTime = v[kZitaMidDecayTime];

    float o[8];
    for (int i = 0; i < 8; ++i) {
        sp_zitarev_engine::Line& l = e.lines[i];
        const LineSpec& spec = kLines[i];
        // Takes the row from the previous sample, because the rows are rebuilt only after all
        // lines have run. The lines can therefore be computed in any order.
        const float x = e.rows[spec.row][1];
        const float xPrevious = e.rows[spec.row][2];
        l.lowpass = a * l.lowpass + b * (x + xPrevious);
        // A decay time that is not positive decays at once.
        const float gm = midTime > 0.0f ? std::exp(l.decayExponent / midTime) : 0.0f;
        const float gl = lowTime > 0.0f ? std::exp(l.decayExponent / lowTime) : 0.0f;
        // gm is a divisor below. It is also 0 when a tiny decay time makes the exponential
        // underflow, so the gain is tested rather than the time.
        if (gm > 0.0f) {
            // Solves for the pole that gives this filter a gain of gm squared at the damping
            // frequency, so that frequency decays in half the mid time. The max guards the root
            // against rounding below 0.
            const float u = 1.0f - c * (gm * gm);
            const float w = 1.0f - gm * gm;
            const float r = std::sqrt(std::max((u * u) / (w * w) - 1.0f, 0.0f));
            const float pole = u / w - r;
            // Where the lowpass passes everything, the bracket becomes x * gl / gm and the total
            // gain is gl; above the crossover it falls back to gm.
            l.decay = pole * l.decay + gm * (1.0f - pole) * (x + (gl / gm - 1.0f) * l.lowpass);
        } else {
            l.decay = 0.0f;
        }
        // 0.353553 is 1 / sqrt(8), which makes the sign matrix, whose rows are orthogonal, keep
        // the energy, so the decay gains alone set the fading. The tiny offset holds the stored
        // values away from denormals in silence.
        l.main[n & l.mainMask] = l.decay * 0.353553f + 1e-20f;
        const float m = l.main[(n - static_cast<uint32_t>(l.mainDelay - l.allpassDelay)) & l.mainMask];
        const float q = l.allpassOut;
        const float feed = spec.inputSign * input[spec.inputChannel];
        const float w = spec.allpassPlus ? m + 0.6f * q + feed : m - 0.6f * q + feed;
        l.allpass[n & l.allpassMask] = w;
        // Read one sample short of the delay because the value is not used until the next call, as
        // q.
        l.allpassOut = l.allpass[(n - static_cast<uint32_t>(l.allpassDelay - 1)) & l.allpassMask];
        o[i] = spec.allpassPlus ? q - 0.6f * w : q + 0.6f * w;
    }
    for (int r = 0; r < 8; ++r) {
        float sum = 0.0f;
        for (int i = 0; i < 8; ++i) sum += kMatrix[r][i] * o[i];
        e.rows[r][0] = sum;
    }

    // Sum and difference of two rows give left and right different signals from the same lines.
    const float wet[2] = {0.37f * (e.rows[5][0] + e.rows[6][0]), 0.37f * (e.rows[5][0] - e.rows[6][0])};
    const EqualizerSection eq1(v[kZitaEqualizer1Frequency], v[kZitaEqualizer1Level], fs);
    const EqualizerSection eq2(v[kZitaEqualizer2Frequency], v[kZitaEqualizer2Level], fs);
    float eqOut[2];
    // The sections run in series, and each channel has its own history in each.
    for (int ch = 0; ch < 2; ++ch) eqOut[ch] = eq2.run(eq1.run(wet[ch], e.equalizer[0][ch]), e.equalizer[1][ch]);

    *out1 = e.gain * ((1.0f - e.mix) * *in1 + e.mix * eqOut[0]);
    *out2 = e.gain * ((1.0f - e.mix) * *in2 + e.mix * eqOut[1]);

    // Shift only after everything above has read the rows, and from the oldest entry down, or one
    // value would fill both places.
    for (auto& row : e.rows) {
        row[2] = row[1];
        row[1] = row[0];
    }
    for (auto& section : e.equalizer)
        for (auto& history : section) {
            history[2] = history[1];
            history[1] = history[0];
        }
    // The counter may overflow: each buffer length divides 2^32, so the masked positions carry on
    // without a gap.
    e.counter = n + 1;
    return 1;
}

// These queries need an initialised record and a line number from 0 to 7, which is not checked. A
// buffer length is its mask plus 1.
int sp_zitarev_main_delay(const sp_zitarev* p, int n) { return p->faust->lines[n].mainDelay; }
int sp_zitarev_allpass_delay(const sp_zitarev* p, int n) { return p->faust->lines[n].allpassDelay; }
std::size_t sp_zitarev_main_buffer(const sp_zitarev* p, int n) { return p->faust->lines[n].mainMask + std::size_t{1}; }
std::size_t sp_zitarev_allpass_buffer(const sp_zitarev* p, int n) {
    return p->faust->lines[n].allpassMask + std::size_t{1};
}
std::size_t sp_zitarev_predelay_buffer(const sp_zitarev* p) { return p->faust->predelayMask + std::size_t{1}; }

}  // namespace tessaly
