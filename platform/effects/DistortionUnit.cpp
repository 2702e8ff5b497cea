#include "platform/effects/DistortionUnit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/dsp/Constants.h"

namespace platform {

namespace {
using Floats4 = float __attribute__((vector_size(16)));

// tanhApproximation four at a time, in the same operations.
inline Floats4 tanhApproximation4(Floats4 x) noexcept {
    constexpr float kLimit = 7.90531110763549805f;
    const Floats4 c = x > kLimit ? Floats4{} + kLimit : (x < -kLimit ? Floats4{} - kLimit : x);
    const Floats4 x2 = c * c;
    Floats4 p = Floats4{} + dsp::kTanhNumerator[0];
    for (size_t k = 1; k < dsp::kTanhNumerator.size(); ++k) p = p * x2 + dsp::kTanhNumerator[k];
    Floats4 q = Floats4{} + dsp::kTanhDenominator[0];
    for (size_t k = 1; k < dsp::kTanhDenominator.size(); ++k) q = q * x2 + dsp::kTanhDenominator[k];
    return p * c / q;
}

inline float blend(float dry, float wet, float mix) noexcept {
    if (mix == 0.0f) return dry;
    if (mix == 1.0f) return wet;
    return dry + mix * (wet - dry);
}
}  // namespace

void DistortionDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    const auto longest = static_cast<size_t>(std::ceil(parameterRow(kParameters, delay).maxValue * 0.001 * sampleRate));
    allocateChannelLines(channels_, channelCount, longest);
    reset();
}

void DistortionDSP::reset() {
    for (auto& ch : channels_) {
        ch.line.clear();
        ch.phase1 = ch.phase2 = 0;
        ch.holdPhase = 1;
        ch.held = 0;
    }
}

void DistortionDSP::render(const float* const* in, float* const* out, uint32_t frames) noexcept {
    using dsp::kTwoPi;
    const double sr = sampleRate();
    // Delay: `decay` is the number of repeats over which the echoes fall by 1/e.
    const dsp::FractionalDelay delayed =
        dsp::FractionalDelay::of(delayInFrames(value(delay) * 0.001, sr), channels_[0].line.maxDelay());
    const float echo = std::exp(-1.0f / value(decay));
    const float delayAmount = value(delayMix) / 100.0f;
    // Ring modulator: the carrier is a blend of two sines.
    const double step1 = kTwoPi * value(ringModFreq1) / sr, step2 = kTwoPi * value(ringModFreq2) / sr;
    const float balance = value(ringModBalance) / 100.0f;
    const float ringAmount = value(ringModMix) / 100.0f;
    // Decimator: sample-and-hold at a fraction of the rate (1 to 1/100), rounding to 24 down to 1 bit.
    const float holdStep = 1.0f - 0.99f * (value(decimation) / 100.0f);
    const float roundingAmount = value(rounding);
    const float quantum = roundingAmount > 0.0f ? std::exp2(-(23.0f - 0.23f * roundingAmount)) : 0.0f;
    const float decimationAmount = value(decimationMix) / 100.0f;
    const float lin = value(linearTerm), sq = value(squaredTerm), cu = value(cubicTerm);
    const float polyAmount = value(polynomialMix) / 100.0f;
    // Soft clipper: tanh(g x) / tanh(g), unity at full scale, transparent for small g.
    const float clipGain = dbToGain(value(softClipGain));
    const float clipNorm = 1.0f / dsp::tanhApproximation(clipGain);
    const float finalAmount = value(finalMix) / 100.0f;
    // The soft clip and the final mix run over runs of frames of the stages' output, four at a time.
    constexpr uint32_t kRun = 64;
    alignas(16) float shaped[kRun];
    const auto clip = [&](const float* x, float* y, uint32_t from, uint32_t count) noexcept {
        uint32_t k = 0;
        for (; k + 4 <= count; k += 4) {
            Floats4 in4, dry4;
            std::memcpy(&in4, shaped + k, sizeof in4);
            std::memcpy(&dry4, x + from + k, sizeof dry4);
            const Floats4 wet = tanhApproximation4(in4) * clipNorm;
            const Floats4 out4 = finalAmount == 1.0f ? wet : dry4 + finalAmount * (wet - dry4);
            std::memcpy(y + from + k, &out4, sizeof out4);
        }
        for (; k < count; ++k) y[from + k] = blend(x[from + k], dsp::tanhApproximation(shaped[k]) * clipNorm, finalAmount);
    };

    // With the echo, ring, decimation and polynomial stages mixed out, each frame's shaped value
    // is its dry sample.
    const bool onlyClip = finalAmount != 0.0f && !(delayAmount != 0.0f) && !(ringAmount > 0.0f) &&
                          !(decimationAmount > 0.0f) && !(polyAmount > 0.0f);
    // With the echo and ring mixed out as well as the stages after the hold (or the clip alone
    // left), the hold takes the dry sample and nothing of the state reaches the output: the
    // oscillators' and the hold's phases step apart from the samples (once for all channels that
    // stand at the same phases), and the echo lines two channels at a time, so that their chains
    // overlap.
    const bool stateOnly = (finalAmount == 0.0f || onlyClip) && !(delayAmount != 0.0f) && !(ringAmount > 0.0f) && frames > 0;
    if (stateOnly) {
        int64_t lastHold[kMaxChannels];
        const double start1 = channels_[0].phase1, start2 = channels_[0].phase2;
        const float startHold = channels_[0].holdPhase;
        for (uint32_t c = 0; c < channelCount(); ++c) {
            Channel& ch = channels_[c];
            const Channel& first = channels_[0];
            if (c > 0 && std::bit_cast<uint64_t>(ch.phase1) == std::bit_cast<uint64_t>(start1) &&
                std::bit_cast<uint64_t>(ch.phase2) == std::bit_cast<uint64_t>(start2) &&
                std::bit_cast<uint32_t>(ch.holdPhase) == std::bit_cast<uint32_t>(startHold)) {
                lastHold[c] = lastHold[0];
                ch.phase1 = first.phase1;
                ch.phase2 = first.phase2;
                ch.holdPhase = first.holdPhase;
                continue;
            }
            double p1 = ch.phase1, p2 = ch.phase2;
            float holdPhase = ch.holdPhase;
            int64_t last = -1;
            if (holdStep == 1.0f && holdPhase >= 1.0f && holdPhase < 2.0f) {
                // Every frame holds, and the phase comes back to itself exactly: (h - 1) + 1 = h.
                last = frames - 1;
                for (uint32_t i = 0; i < frames; ++i) {
                    p1 += step1;
                    if (p1 >= kTwoPi) p1 -= kTwoPi;
                    p2 += step2;
                    if (p2 >= kTwoPi) p2 -= kTwoPi;
                }
            } else if (holdStep >= 0.5f && holdStep <= 1.0f && holdPhase >= 0.0f && holdPhase <= 2.0f) {
                // The phase stays within [0, 2], where h - 1 is exact, and so is step - 1:
                // (h - 1) + step and h + (step - 1) round the same sum, one add on the chain.
                const float stepPastHold = holdStep - 1.0f;
                for (uint32_t i = 0; i < frames; ++i) {
                    if (holdPhase >= 1.0f) {
                        holdPhase += stepPastHold;
                        last = i;
                    } else {
                        holdPhase += holdStep;
                    }
                    p1 += step1;
                    if (p1 >= kTwoPi) p1 -= kTwoPi;
                    p2 += step2;
                    if (p2 >= kTwoPi) p2 -= kTwoPi;
                }
            } else {
                for (uint32_t i = 0; i < frames; ++i) {
                    if (holdPhase >= 1.0f) {
                        holdPhase -= 1.0f;
                        last = i;
                    }
                    holdPhase += holdStep;
                    p1 += step1;
                    if (p1 >= kTwoPi) p1 -= kTwoPi;
                    p2 += step2;
                    if (p2 >= kTwoPi) p2 -= kTwoPi;
                }
            }
            lastHold[c] = last;
            ch.phase1 = p1;
            ch.phase2 = p2;
            ch.holdPhase = holdPhase;
        }
        for (uint32_t c = 0; c < channelCount(); ++c)
            if (lastHold[c] >= 0) channels_[c].held = in[c][lastHold[c]];
        for (uint32_t c = 0; c < channelCount(); c += 2) {
            const float* x0 = in[c];
            auto line0 = channels_[c].line.cursor();
            const auto feed = [echo](const float* x) {
                return [x, echo](size_t i, float echoed) noexcept { return finiteOrZero(finiteOrZero(x[i]) + echo * echoed); };
            };
            if (c + 1 < channelCount()) {
                auto line1 = channels_[c + 1].line.cursor();
                dsp::DelayLine::Cursor::feedLinearPair(line0, line1, delayed.whole, delayed.fraction, frames, feed(x0),
                                                       feed(in[c + 1]));
                channels_[c + 1].line.store(line1);
            } else {
                line0.feedLinear(delayed.whole, delayed.fraction, frames, feed(x0));
            }
            channels_[c].line.store(line0);
        }
    }

    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        auto line = ch.line.cursor();
        double p1 = ch.phase1, p2 = ch.phase2;
        float holdPhase = ch.holdPhase, held = ch.held;
        const float* x = in[c];
        float* y = out[c];
        if (stateOnly) {
            if (y != x) std::memcpy(y, x, frames * sizeof(float));
        } else if (finalAmount == 0.0f || onlyClip) {
            // Fully dry: only what the state keeps runs (the echo line, the oscillators, the
            // hold); the stages after the hold are mixed out and change nothing.
            for (uint32_t i = 0; i < frames; ++i) {
                const float dry = x[i];
                const float echoed = line.readLinear(delayed.whole, delayed.fraction);
                line.write(finiteOrZero(finiteOrZero(dry) + echo * echoed));
                if (holdPhase >= 1.0f) {
                    float s = blend(dry, echoed, delayAmount);
                    if (ringAmount > 0.0f) {
                        const float carrier =
                            static_cast<float>((1.0 - balance) * std::sin(p1) + balance * std::sin(p2));
                        s = blend(s, s * carrier, ringAmount);
                    }
                    holdPhase -= 1.0f;
                    held = s;
                }
                holdPhase += holdStep;
                p1 += step1;
                if (p1 >= kTwoPi) p1 -= kTwoPi;
                p2 += step2;
                if (p2 >= kTwoPi) p2 -= kTwoPi;
                y[i] = dry;
            }
        }
        for (uint32_t from = 0; onlyClip && from < frames; from += kRun) {
            const uint32_t count = std::min(kRun, frames - from);
            for (uint32_t k = 0; k < count; ++k) shaped[k] = clipGain * x[from + k];
            clip(x, y, from, count);
        }
        for (uint32_t i = 0; finalAmount != 0.0f && !onlyClip && i < frames; ++i) {
            const float dry = x[i];

            const float echoed = line.readLinear(delayed.whole, delayed.fraction);
            line.write(finiteOrZero(finiteOrZero(dry) + echo * echoed));
            float s = blend(dry, echoed, delayAmount);

            // The oscillators and the hold keep running while their stage is mixed out.
            if (ringAmount > 0.0f) {
                const float carrier = static_cast<float>((1.0 - balance) * std::sin(p1) + balance * std::sin(p2));
                s = blend(s, s * carrier, ringAmount);
            }
            p1 += step1;
            if (p1 >= kTwoPi) p1 -= kTwoPi;
            p2 += step2;
            if (p2 >= kTwoPi) p2 -= kTwoPi;

            if (holdPhase >= 1.0f) {
                holdPhase -= 1.0f;
                held = s;
            }
            holdPhase += holdStep;
            if (decimationAmount > 0.0f) {
                const float crushed = quantum > 0.0f ? std::round(held / quantum) * quantum : held;
                s = blend(s, crushed, decimationAmount);
            }

            if (polyAmount > 0.0f) s = blend(s, (lin + (sq + cu * s) * s) * s, polyAmount);

            shaped[i % kRun] = clipGain * s;
            if (i % kRun == kRun - 1 || i + 1 == frames) clip(x, y, i / kRun * kRun, i % kRun + 1);
        }
        ch.line.store(line);
        ch.phase1 = p1;
        ch.phase2 = p2;
        ch.holdPhase = holdPhase;
        ch.held = held;
    }
}

}  // namespace platform
