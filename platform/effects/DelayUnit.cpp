#include "platform/effects/DelayUnit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

using U = EffectParameterUnit;

const std::array<EffectParameterSpec, 4> DelayDSP::kParameters{{
    {0, "wetDryMix", "Dry-Wet Mix", 0.0f, 100.0f, 100.0f, U::generic},
    {1, "delayTime", "Delay time (Seconds)", 0.0f, 2.0f, 1.0f, U::seconds},
    {2, "feedback", "Feedback (%)", -100.0f, 100.0f, 50.0f, U::generic},
    {3, "lowPassCutoff", "Low Pass Cutoff Frequency", 10.0f, 22050.0f, 15000.0f, U::hertz},
}};

void DelayDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    // Two extra frames for interpolation past the longest delay.
    length_ = static_cast<size_t>(std::ceil(kMaxDelaySeconds * sampleRate)) + 2;
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        if (c < channelCount)
            channels_[c].line.assign(length_, 0.0f);
        else
            channels_[c].line = {};
    }
    reset();
}

void DelayDSP::reset() {
    for (auto& ch : channels_) {
        std::fill(ch.line.begin(), ch.line.end(), 0.0f);
        ch.lowPass = 0;
    }
    writeIndex_ = 0;
}

void DelayDSP::render(const float* const* in, float* const* out, uint32_t frames) {
    const double sr = sampleRate();
    const float mix = value(0) / 100.0f;
    // The loop needs at least one frame of delay; shorter times read the previous frame.
    const double delayFrames = std::clamp(delayInFrames(value(1), sr), 1.0, static_cast<double>(length_ - 2));
    const float fb = value(2) / 100.0f;
    const double cutoff = std::min(static_cast<double>(value(3)), 0.49 * sr);
    const double pole = std::exp(-2.0 * std::numbers::pi * cutoff / sr);

    const size_t whole = static_cast<size_t>(delayFrames);
    const float frac = static_cast<float>(delayFrames - static_cast<double>(whole));
    size_t start = writeIndex_;
    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        float* line = ch.line.data();
        double lp = ch.lowPass;
        size_t w = start;
        const float* x = in[c];
        float* y = out[c];
        for (uint32_t i = 0; i < frames; ++i) {
            size_t r0 = w + length_ - whole;
            if (r0 >= length_) r0 -= length_;
            size_t r1 = r0 == 0 ? length_ - 1 : r0 - 1;
            const float delayed = frac == 0.0f ? line[r0] : line[r0] + frac * (line[r1] - line[r0]);
            lp = delayed + pole * (lp - delayed);
            const float dry = x[i];
            line[w] = dry + fb * static_cast<float>(lp);
            y[i] = mix == 0.0f ? dry : (mix == 1.0f ? delayed : dry + mix * (delayed - dry));
            if (++w == length_) w = 0;
        }
        if (std::fabs(lp) < 1e-30) lp = 0;
        ch.lowPass = lp;
    }
    writeIndex_ = (start + frames) % length_;
}

}  // namespace platform
