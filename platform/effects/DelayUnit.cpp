/*
 * Runs a feedback delay on each channel. prepare sizes the lines and must come before render,
 * which reads the delayed sample, low-passes it, writes it back with the new input, and mixes the
 * unfiltered delayed sample into the output.
 */
#include "platform/effects/DelayUnit.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/Constants.h"

namespace platform {

void DelayDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    const auto longest = static_cast<size_t>(std::ceil(kMaxDelaySeconds * sampleRate));
    allocateChannelLines(channels_, channelCount, longest);
    reset();
}

void DelayDSP::reset() {
    for (auto& ch : channels_) {
        ch.line.clear();
        ch.lowPass = 0;
    }
}

void DelayDSP::render(const float* const* in, float* const* out, uint32_t frames) noexcept {
    const double sr = sampleRate();
    const float mix = value(wetDryMix) / 100.0f;
    // The loop needs at least one frame of delay; shorter times read the previous frame.
    const dsp::FractionalDelay delay =
        dsp::FractionalDelay::of(delayInFrames(value(delayTime), sr), channels_[0].line.maxDelay());
    const float fb = value(feedback) / 100.0f;
    const double cutoff = std::min(static_cast<double>(value(lowPassCutoff)), 0.49 * sr);
    // One-pole coefficient: 15000 Hz at 48000 gives about 0.14, and a lower cutoff moves it
    // towards 1, darkening each repeat more.
    const double pole = std::exp(-dsp::kTwoPi * cutoff / sr);

    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        double lp = ch.lowPass;
        auto line = ch.line.cursor();
        const float* x = in[c];
        float* y = out[c];
        for (uint32_t i = 0; i < frames; ++i) {
            const float delayed = line.readLinear(delay.whole, delay.fraction);
            lp = delayed + pole * (lp - delayed);
            const float dry = x[i];
            // A non-finite sample stored here would keep circulating through the feedback, so both
            // the input and the sum are filtered.
            line.write(finiteOrZero(finiteOrZero(dry) + fb * static_cast<float>(lp)));
            // The end settings bypass the blend, so a fully dry output is the input exactly.
            y[i] = mix == 0.0f ? dry : (mix == 1.0f ? delayed : dry + mix * (delayed - dry));
        }
        ch.line.store(line);
        ch.lowPass = lp;
    }
}

}  // namespace platform
