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

constexpr float kMaxSize = 2.5f;
constexpr float kMaxPreDelay = 0.05f;
// Line lengths at size 1, in seconds; spread so their ratios share no small factors.
constexpr std::array<double, ReverbDSP::kLines> kLineSeconds{0.0317, 0.0379, 0.0413, 0.0451,
                                                             0.0503, 0.0569, 0.0617, 0.0673};
constexpr std::array<double, ReverbDSP::kDiffusers> kDiffuserSeconds{0.00477, 0.00359, 0.00273, 0.00193};
// Keeps the recursions out of the denormal range once the input falls silent.
constexpr float kAntiDenormal = 1e-18f;

}  // namespace

const ReverbSpace* ReverbDSP::space(int rawPreset) {
    if (rawPreset < 0 || rawPreset >= kPresetCount) return nullptr;
    return &kSpaces[static_cast<size_t>(rawPreset)];
}

bool ReverbDSP::loadFactoryPreset(int rawPreset) {
    if (!space(rawPreset)) return false;
    requestedPreset_.store(rawPreset, std::memory_order_relaxed);
    return true;
}

void ReverbDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        Channel& ch = channels_[c];
        const bool used = c < channelCount;
        // Each channel's network is a little longer than the previous one's, so they decorrelate.
        const double spread = 1.0 + 0.031 * c;
        ch.preDelay.assign(used ? static_cast<size_t>(kMaxPreDelay * sampleRate) + 2 : 0, 0.0f);
        for (size_t d = 0; d < kDiffusers; ++d)
            ch.diffusers[d].buffer.assign(used ? static_cast<size_t>(kDiffuserSeconds[d] * spread * sampleRate) + 2 : 0,
                                          0.0f);
        for (size_t l = 0; l < kLines; ++l)
            ch.lines[l].buffer.assign(
                used ? static_cast<size_t>(kLineSeconds[l] * spread * kMaxSize * sampleRate) + 2 : 0, 0.0f);
    }
    appliedPreset_ = -1;
    configure(currentPreset());
}

void ReverbDSP::clearState() {
    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        std::fill(ch.preDelay.begin(), ch.preDelay.end(), 0.0f);
        ch.preIndex = 0;
        for (auto& d : ch.diffusers) {
            std::fill(d.buffer.begin(), d.buffer.end(), 0.0f);
            d.index = 0;
        }
        for (auto& l : ch.lines) {
            std::fill(l.buffer.begin(), l.buffer.end(), 0.0f);
            l.index = 0;
            l.state = 0;
        }
    }
}

void ReverbDSP::reset() { clearState(); }

void ReverbDSP::configure(int rawPreset) {
    const ReverbSpace& s = kSpaces[static_cast<size_t>(rawPreset)];
    const double sr = sampleRate();
    diffusion_ = s.diffusion;
    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        const double spread = 1.0 + 0.031 * c;
        ch.preLength = std::clamp<size_t>(static_cast<size_t>(std::lround(s.preDelay * sr)), 1, ch.preDelay.size());
        const double diffusionScale = 0.5 + 0.5 * std::min(1.0f, s.size);
        for (size_t d = 0; d < kDiffusers; ++d) {
            Diffuser& df = ch.diffusers[d];
            df.length = std::clamp<size_t>(static_cast<size_t>(kDiffuserSeconds[d] * spread * diffusionScale * sr), 1,
                                           df.buffer.size());
        }
        for (size_t l = 0; l < kLines; ++l) {
            Line& ln = ch.lines[l];
            ln.length = std::clamp<size_t>(static_cast<size_t>(kLineSeconds[l] * spread * s.size * sr), 1,
                                           ln.buffer.size());
            const double seconds = static_cast<double>(ln.length) / sr;
            const double g0 = std::pow(10.0, -3.0 * seconds / s.decayTime);
            const double gHigh = std::pow(10.0, -3.0 * seconds / (s.decayTime * s.highRatio));
            const double r = gHigh / g0;
            ln.gain = static_cast<float>(g0);
            ln.pole = static_cast<float>((1.0 - r) / (1.0 + r));
        }
    }
    clearState();
    appliedPreset_ = rawPreset;
}

void ReverbDSP::render(const float* const* in, float* const* out, uint32_t frames) {
    const int wanted = currentPreset();
    if (wanted != appliedPreset_) configure(wanted);
    const float mix = std::clamp(wetDryMix(), 0.0f, 100.0f) / 100.0f;
    const float diffusion = diffusion_;
    constexpr float householder = 2.0f / kLines;
    constexpr float outputGain = 0.3f;

    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        const float* x = in[c];
        float* y = out[c];
        for (uint32_t i = 0; i < frames; ++i) {
            const float dry = x[i];

            float* pre = ch.preDelay.data();
            size_t readPre = ch.preIndex + ch.preDelay.size() - ch.preLength;
            if (readPre >= ch.preDelay.size()) readPre -= ch.preDelay.size();
            pre[ch.preIndex] = dry;
            float s = pre[readPre];
            if (++ch.preIndex == ch.preDelay.size()) ch.preIndex = 0;

            for (auto& d : ch.diffusers) {
                size_t r = d.index + d.buffer.size() - d.length;
                if (r >= d.buffer.size()) r -= d.buffer.size();
                const float delayed = d.buffer[r];
                const float v = s + diffusion * delayed + kAntiDenormal;
                d.buffer[d.index] = v;
                s = delayed - diffusion * v;
                if (++d.index == d.buffer.size()) d.index = 0;
            }

            std::array<float, kLines> taps;
            float sum = 0.0f;
            for (size_t l = 0; l < kLines; ++l) {
                Line& ln = ch.lines[l];
                size_t r = ln.index + ln.buffer.size() - ln.length;
                if (r >= ln.buffer.size()) r -= ln.buffer.size();
                ln.state = ln.buffer[r] + ln.pole * (ln.state - ln.buffer[r]);
                taps[l] = ln.gain * ln.state;
                sum += taps[l];
            }
            const float reflect = householder * sum;
            float wet = 0.0f;
            for (size_t l = 0; l < kLines; ++l) {
                Line& ln = ch.lines[l];
                ln.buffer[ln.index] = taps[l] - reflect + s + kAntiDenormal;
                if (++ln.index == ln.buffer.size()) ln.index = 0;
                wet += (l & 1) ? -taps[l] : taps[l];
            }
            wet *= outputGain;

            y[i] = mix == 0.0f ? dry : (mix == 1.0f ? wet : dry + mix * (wet - dry));
        }
    }
}

}  // namespace platform
