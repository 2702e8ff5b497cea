/*
 * Produces reverb per channel with a pre-delay, a chain of all-pass diffusers and a set of damped
 * delay lines feeding back into each other. Control calls only store the wanted preset and mix in
 * atomics; render() picks them up at the start of a call, reconfiguring or gliding as needed.
 * prepare() allocates for the largest space, so a preset change while rendering only alters
 * lengths and gains. Each channel has its own network, and the channels share the mix and the
 * diffusion.
 */
#include "platform/effects/ReverbUnit.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Larger spaces decay longer; the plate is small, bright and dense.
constexpr std::array<ReverbSpace, ReverbDSP::kPresetCount> kSpaces{{
    {0.35f, 0.35f, 0.60f, 0.002f, 0.65f},  // small room
    {0.55f, 0.60f, 0.55f, 0.004f, 0.65f},  // medium room
    {0.80f, 1.00f, 0.50f, 0.008f, 0.68f},  // large room
    {1.20f, 1.60f, 0.50f, 0.015f, 0.70f},  // medium hall
    {1.60f, 2.40f, 0.45f, 0.022f, 0.70f},  // large hall
    {0.60f, 0.75f, 0.85f, 0.000f, 0.75f},  // plate
    {0.70f, 0.90f, 0.60f, 0.006f, 0.70f},  // medium chamber
    {1.00f, 1.40f, 0.55f, 0.010f, 0.70f},  // large chamber
    {2.40f, 4.50f, 0.40f, 0.035f, 0.72f},  // cathedral
    {0.85f, 1.10f, 0.70f, 0.007f, 0.68f},  // large room 2
    {1.25f, 1.80f, 0.60f, 0.014f, 0.70f},  // medium hall 2
    {1.30f, 2.00f, 0.45f, 0.018f, 0.70f},  // medium hall 3
    {1.70f, 2.80f, 0.50f, 0.025f, 0.70f},  // large hall 2
}};

// Must be at least the largest size in the table, since the line buffers are allocated from it; a
// larger space would have its lines cut to the buffer.
constexpr float kMaxSize = 2.5f;
// The same rule for the table's pre-delays.
constexpr float kMaxPreDelay = 0.05f;
// Line lengths at size 1, in seconds; spread so their ratios share no small factors.
constexpr std::array<double, ReverbDSP::kLines> kLineSeconds{0.0317, 0.0379, 0.0413, 0.0451,
                                                             0.0503, 0.0569, 0.0617, 0.0673};
constexpr std::array<double, ReverbDSP::kDiffusers> kDiffuserSeconds{0.00477, 0.00359, 0.00273, 0.00193};

// Percent to a fraction: 150 gives 1 and -5 gives 0.
float clampedMix(float percent) noexcept { return std::clamp(percent, 0.0f, 100.0f) / 100.0f; }

}  // namespace

// Returns null outside the table, which also serves loadFactoryPreset() as its validity check.
const ReverbSpace* ReverbDSP::space(int rawPreset) {
    if (rawPreset < 0 || rawPreset >= kPresetCount) return nullptr;
    return &kSpaces[static_cast<size_t>(rawPreset)];
}

// Only records the request; the network changes at the start of the next render call.
bool ReverbDSP::loadFactoryPreset(int rawPreset) noexcept {
    if (!space(rawPreset)) return false;
    requestedPreset_.store(rawPreset, std::memory_order_relaxed);
    return true;
}

// NaN is refused because it never equals itself, so takeMix() would see a change in every call.
// The value is stored before the jump flag, so a render that sees the flag also sees the value.
void ReverbDSP::setWetDryMix(float percent, bool immediate) noexcept {
    if (std::isnan(percent)) return;
    wetDryMix_.store(percent, std::memory_order_release);
    if (immediate) mixJump_.store(true, std::memory_order_release);
}

// Sizes buffers for the channels in use, frees the others, and starts with the mix already at its
// target rather than gliding there.
void ReverbDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        Channel& ch = channels_[c];
        auto size = [&](double seconds) { return static_cast<size_t>(seconds * sampleRate); };
        if (c >= channelCount) {
            ch.preDelay.release();
            for (auto& d : ch.diffusers) d.buffer.release();
            for (auto& l : ch.lines) l.buffer.release();
            continue;
        }
        // Each channel's network is a little longer than the previous one's, so they decorrelate.
        const double spread = 1.0 + 0.031 * c;
        ch.preDelay.allocate(size(kMaxPreDelay));
        // Sized for the full diffuser length; configure() only ever shortens it.
        for (size_t d = 0; d < kDiffusers; ++d) ch.diffusers[d].buffer.allocate(size(kDiffuserSeconds[d] * spread));
        for (size_t l = 0; l < kLines; ++l) ch.lines[l].buffer.allocate(size(kLineSeconds[l] * spread * kMaxSize));
    }
    mixFrames_.assign(maxFrames, 0.0f);
    mixJump_.store(false, std::memory_order_relaxed);
    takenMix_ = wetDryMix();
    mix_.jumpTo(clampedMix(takenMix_));
    // Matches no preset number, marking the network as not yet configured.
    appliedPreset_ = -1;
    configure(currentPreset());
}

// Lengths, gains and poles are kept; only the sounding contents go.
void ReverbDSP::clearChannel(Channel& ch) noexcept {
    ch.preDelay.clear();
    for (auto& d : ch.diffusers) d.buffer.clear();
    for (auto& l : ch.lines) {
        l.buffer.clear();
        l.state = 0;
    }
}

void ReverbDSP::clearState() noexcept {
    for (uint32_t c = 0; c < channelCount(); ++c) clearChannel(channels_[c]);
}

void ReverbDSP::reset() { clearState(); }

// The preset must be in range, as it indexes the table unchecked. Buffers must already be
// allocated, because each length is clamped to its buffer.
void ReverbDSP::configure(int rawPreset) noexcept {
    const ReverbSpace& s = kSpaces[static_cast<size_t>(rawPreset)];
    const double sr = sampleRate();
    diffusion_ = s.diffusion;
    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        const double spread = 1.0 + 0.031 * c;
        // At least one frame, even for a pre-delay of zero, because render() reads each delay
        // before writing to it.
        ch.preLength =
            std::clamp<size_t>(static_cast<size_t>(std::lround(s.preDelay * sr)), 1, ch.preDelay.maxDelay());
        // Small spaces get shorter diffusers: size 0.35 scales them by 0.675, and size 1 or more
        // leaves them at full length.
        const double diffusionScale = 0.5 + 0.5 * std::min(1.0f, s.size);
        for (size_t d = 0; d < kDiffusers; ++d) {
            Diffuser& df = ch.diffusers[d];
            df.length = std::clamp<size_t>(static_cast<size_t>(kDiffuserSeconds[d] * spread * diffusionScale * sr), 1,
                                           df.buffer.maxDelay());
        }
        for (size_t l = 0; l < kLines; ++l) {
            Line& ln = ch.lines[l];
            ln.length = std::clamp<size_t>(static_cast<size_t>(kLineSeconds[l] * spread * s.size * sr), 1,
                                           ln.buffer.maxDelay());
            // Uses the truncated length, so the decay matches what the line really does.
            const double seconds = static_cast<double>(ln.length) / sr;
            // The gain per pass that reaches -60 dB after decayTime. A 0.05 s line with a 1.5 s
            // decay gets 10^-0.1, about 0.794, and 30 passes multiply to 0.001.
            const double g0 = std::pow(10.0, -3.0 * seconds / s.decayTime);
            const double gHigh = std::pow(10.0, -3.0 * seconds / (s.decayTime * s.highRatio));
            const double r = gHigh / g0;
            ln.gain = static_cast<float>(g0);
            // This pole makes the one-pole low-pass pass DC unchanged and scale the highest
            // frequency by r, so highs decay in decayTime * highRatio. With r = 0.794 the pole is
            // about 0.115.
            ln.pole = static_cast<float>((1.0 - r) / (1.0 + r));
        }
    }
    // Old contents read at the new lengths would sound as garbage, so a preset change cuts the
    // tail.
    clearState();
    appliedPreset_ = rawPreset;
}

void ReverbDSP::takeMix() noexcept {
    // The plain load comes first so that the usual call, with no jump pending, avoids an atomic
    // write. The flag is taken before the value is read, the reverse of the order in
    // setWetDryMix().
    const bool jump = mixJump_.load(std::memory_order_relaxed) && mixJump_.exchange(false, std::memory_order_acq_rel);
    const float percent = wetDryMix_.load(std::memory_order_acquire);
    if (!jump && percent == takenMix_) return;
    takenMix_ = percent;
    mix_.glideTo(clampedMix(percent), jump ? 0 : glideFrames());
}

// Handles a preset change and the mix once per call, then runs each channel through its whole
// network.
void ReverbDSP::render(const float* const* in, float* const* out, uint32_t frames) noexcept {
    const int wanted = currentPreset();
    if (wanted != appliedPreset_) configure(wanted);
    takeMix();
    // A gliding mix takes one value per frame, the same in every channel.
    const bool gliding = mix_.active();
    // Computed ahead because channels run one after another, and each needs the same sequence.
    if (gliding)
        for (uint32_t i = 0; i < frames; ++i) mixFrames_[i] = mix_.next();
    const float steady = mix_.goal;
    const float diffusion = diffusion_;
    // Subtracting 2/N of the sum from each tap is a Householder reflection, which keeps the total
    // energy. The loop therefore loses level only through the line gains and damping.
    constexpr float householder = 2.0f / kLines;
    constexpr float outputGain = 0.3f;

    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        const float* x = in[c];
        float* y = out[c];
        auto pre = ch.preDelay.cursor();
        std::array<dsp::DelayLine::Cursor, kDiffusers> diffusers;
        for (size_t d = 0; d < kDiffusers; ++d) diffusers[d] = ch.diffusers[d].buffer.cursor();
        std::array<dsp::DelayLine::Cursor, kLines> lines;
        for (size_t l = 0; l < kLines; ++l) lines[l] = ch.lines[l].buffer.cursor();
        for (uint32_t i = 0; i < frames; ++i) {
            // Kept before y[i] is written, as both may be the same buffer.
            const float dry = x[i];

            float s = pre.read(ch.preLength);
            pre.write(finiteOrZero(dry));

            // Each stage is a Schroeder all-pass: it smears the signal in time while passing every
            // frequency at equal level.
            for (size_t d = 0; d < kDiffusers; ++d) {
                const float delayed = diffusers[d].read(ch.diffusers[d].length);
                const float v = s + diffusion * delayed;
                diffusers[d].write(v);
                s = delayed - diffusion * v;
            }

            std::array<float, kLines> taps;
            float sum = 0.0f;
            for (size_t l = 0; l < kLines; ++l) {
                Line& ln = ch.lines[l];
                const float delayed = lines[l].read(ln.length);
                // Moves the state toward the delayed sample; a larger pole follows more slowly and
                // damps highs more.
                ln.state = delayed + ln.pole * (ln.state - delayed);
                taps[l] = ln.gain * ln.state;
                sum += taps[l];
            }
            const float reflect = householder * sum;
            float wet = 0.0f;
            for (size_t l = 0; l < kLines; ++l) {
                lines[l].write(taps[l] - reflect + s);
                // Alternating signs keep the lines from simply adding up in the output.
                wet += (l & 1) ? -taps[l] : taps[l];
            }
            wet *= outputGain;

            const float mix = gliding ? mixFrames_[i] : steady;
            // The ends are handled separately so that a mix of 0 returns the input exactly, and a
            // non-finite value on the unused side cannot turn the result into NaN.
            y[i] = mix == 0.0f ? dry : (mix == 1.0f ? wet : dry + mix * (wet - dry));
        }
        // The loop worked on local cursors; without storing them the next call would resume at the
        // old positions.
        ch.preDelay.store(pre);
        for (size_t d = 0; d < kDiffusers; ++d) ch.diffusers[d].buffer.store(diffusers[d]);
        for (size_t l = 0; l < kLines; ++l) ch.lines[l].buffer.store(lines[l]);
        // Input is kept finite, but a sum that overflowed must not stay in the network.
        bool finite = true;
        for (const Line& ln : ch.lines) finite = finite && std::isfinite(ln.state);
        // Clears this channel alone, so the others keep their tails.
        if (!finite) clearChannel(ch);
    }
}

}  // namespace platform
