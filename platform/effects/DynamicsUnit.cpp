#include "platform/effects/DynamicsUnit.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
double coefficient(double seconds, double sampleRate) noexcept { return 1.0 - std::exp(-1.0 / (seconds * sampleRate)); }
float levelDb(double amplitude) noexcept {
    return amplitude > 1e-6 ? static_cast<float>(20.0 * std::log10(amplitude)) : DynamicsProcessorDSP::kFloorDb;
}
float staticCurve(float level, float threshold, float head, float ratio, float expansionKnee) noexcept {
    const float knee = DynamicsProcessorDSP::kExpansionFloorDb + expansionKnee;
    if (level > threshold) return threshold + head * (1.0f - std::exp(-(level - threshold) / head)) - level;
    if (level < knee) return std::max((level - knee) * (ratio - 1.0f), -120.0f);
    return 0.0f;
}
}  // namespace

void DynamicsProcessorDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    reset();
}

void DynamicsProcessorDSP::reset() {
    envelope_.fill(0.0);
    setMeter(compressionAmountIndex, 0.0f);
    setMeter(inputAmplitudeIndex, kFloorDb);
    setMeter(outputAmplitudeIndex, kFloorDb);
}

float DynamicsProcessorDSP::gainChangeDb(float level) const noexcept {
    return staticCurve(level, getParameter(threshold), getParameter(headRoom), getParameter(expansionRatio),
                       getParameter(expansionThreshold));
}

void DynamicsProcessorDSP::render(const float* const* in, float* const* out, uint32_t frames) noexcept {
    const double attack = coefficient(value(attackTime), sampleRate());
    const double release = coefficient(value(releaseTime), sampleRate());
    const float t = value(threshold), head = value(headRoom), ratio = value(expansionRatio);
    const float knee = value(expansionThreshold);
    const float master = value(masterGain);
    float lastChange = 0.0f, lastIn = kFloorDb, lastOut = kFloorDb;
    for (uint32_t c = 0; c < channelCount(); ++c) {
        double env = envelope_[c];
        const float* x = in[c];
        float* y = out[c];
        float change = 0.0f, inDb = kFloorDb;
        for (uint32_t i = 0; i < frames; ++i) {
            const float s = x[i];
            const double a = std::fabs(s);
            env += (a - env) * (a > env ? attack : release);
            inDb = levelDb(env);
            change = staticCurve(inDb, t, head, ratio, knee);
            y[i] = s * dbToGain(change + master);
        }
        // A sample that was not finite leaves the envelope where silence would.
        if (!std::isfinite(env)) {
            env = 0;
            change = 0.0f;
            inDb = kFloorDb;
        }
        envelope_[c] = env;
        if (c == 0 || inDb > lastIn) {
            lastIn = inDb;
            lastChange = change;
            lastOut = std::max(inDb + change + master, kFloorDb);
        }
    }
    setMeter(compressionAmountIndex, lastChange);
    setMeter(inputAmplitudeIndex, lastIn);
    setMeter(outputAmplitudeIndex, lastOut);
}

// ---------------------------------------------------------------------------

namespace {
inline size_t wrapForward(size_t i, size_t n) noexcept { return i >= n ? i - n : i; }
inline size_t back(size_t i, size_t k, size_t n) noexcept { return i >= k ? i - k : i + n - k; }
}  // namespace

uint32_t PeakLimiterDSP::lookAheadFor(float attack) const noexcept {
    const double frames = std::round(static_cast<double>(attack) * sampleRate());
    return static_cast<uint32_t>(std::clamp(frames, 1.0, static_cast<double>(capacity_ > 2 ? capacity_ - 2 : 1)));
}

uint32_t PeakLimiterDSP::lookAheadFrames() const noexcept { return lookAheadFor(getParameter(attackTime)); }

void PeakLimiterDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    capacity_ = static_cast<size_t>(std::ceil(parameterRow(kParameters, attackTime).maxValue * sampleRate)) + 2;
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        Channel& ch = channels_[c];
        const size_t n = c < channelCount ? capacity_ : 0;
        if (n)
            ch.delay.allocate(n);
        else
            ch.delay.release();
        ch.minValue.assign(n, 1.0f);
        ch.minIndex.assign(n, 0);
        ch.box.assign(n, 1.0f);
    }
    reset();
}

void PeakLimiterDSP::restart(Channel& ch, uint32_t lookAhead) noexcept {
    ch.delay.clear();
    std::fill(ch.box.begin(), ch.box.end(), 1.0f);
    ch.minHead = ch.minSize = 0;
    ch.boxWindow = lookAhead + 1;
    ch.boxSum = static_cast<double>(ch.boxWindow);
    ch.released = 1.0f;
    ch.frame = 0;
}

void PeakLimiterDSP::reset() {
    const uint32_t lookAhead = lookAheadFor(value(attackTime));
    for (uint32_t c = 0; c < channelCount(); ++c) restart(channels_[c], lookAhead);
}

void PeakLimiterDSP::render(const float* const* in, float* const* out, uint32_t frames) noexcept {
    const uint32_t lookAhead = lookAheadFor(value(attackTime));
    const size_t window = lookAhead + 1;  // the needed gain of a sample is held until it leaves the delay
    const size_t cap = capacity_;
    const float pre = dbToGain(value(preGain));
    const float release = static_cast<float>(coefficient(value(decayTime), sampleRate()));
    const double inverseWindow = 1.0 / static_cast<double>(window);
    const bool releaseFinite = std::isfinite(release);

    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        auto delay = ch.delay.cursor();
        const float* x = in[c];
        float* y = out[c];
        // The channel's state in locals for the call: the stores into its queues cannot touch them.
        float* const minValue = ch.minValue.data();
        uint64_t* const minIndex = ch.minIndex.data();
        float* const box = ch.box.data();
        size_t minHead = ch.minHead, minSize = ch.minSize, boxWindow = ch.boxWindow;
        double boxSum = ch.boxSum;
        float released = ch.released;
        uint64_t n = ch.frame;
        size_t slot = static_cast<size_t>(n % cap);  // the frame's place in the box, stepped below
        for (uint32_t i = 0; i < frames; ++i, ++n, slot = wrapForward(slot + 1, cap)) {
            // A sample that is not finite (or overflows with the pre-gain) is limited as silence.
            const float s = finiteOrZero(x[i] * pre);
            const float a = std::fabs(s);
            const float needed = a > kCeiling ? kCeiling / a : 1.0f;

            if (needed == 1.0f && minSize == 1 && minValue[minHead] == 1.0f && boxWindow == window) [[likely]] {
                // Nothing to limit in the window and none coming: the queue's one entry, a gain of
                // 1, takes this frame's index (what the general step leaves), and the box moves on
                // by one frame.
                minIndex[minHead] = n;
                if (released == 1.0f && releaseFinite) {
                    // Fully recovered the gain stays 1 (1 + 0 × release). A whole sum takes the 1
                    // joining and the 1 leaving exactly: it stays as it is, off the add chain.
                    box[slot] = 1.0f;
                    const float leaving = box[back(slot, window, cap)];
                    if (!(leaving == 1.0f && boxSum >= 0.0 && boxSum < 4503599627370496.0 &&
                          boxSum == static_cast<double>(static_cast<int64_t>(boxSum)))) {
                        boxSum += 1.0;
                        boxSum -= static_cast<double>(leaving);
                    }
                } else {
                    released = 1.0f < released ? 1.0f : released + (1.0f - released) * release;
                    box[slot] = released;
                    boxSum += static_cast<double>(released);
                    boxSum -= static_cast<double>(box[back(slot, window, cap)]);
                }
            } else {
                // Sliding minimum of the needed gain over the window.
                while (minSize > 0) {
                    const size_t last = wrapForward(minHead + minSize - 1, cap);
                    if (minValue[last] < needed) break;
                    --minSize;
                }
                const size_t tail = wrapForward(minHead + minSize, cap);
                minValue[tail] = needed;
                minIndex[tail] = n;
                ++minSize;
                while (minIndex[minHead] + window <= n) {
                    minHead = wrapForward(minHead + 1, cap);
                    --minSize;
                }
                const float held = minValue[minHead];

                // Falls at once, recovers with the decay time; never above the held gain.
                released = held < released ? held : released + (held - released) * release;

                // Average over the window: every term is at most the gain the delayed sample
                // needs. When the window moves, frames join or leave it at its old end.
                box[slot] = released;
                boxSum += static_cast<double>(released);
                ++boxWindow;
                while (boxWindow > window) {
                    boxSum -= static_cast<double>(box[back(slot, boxWindow - 1, cap)]);
                    --boxWindow;
                }
                while (boxWindow < window) {
                    boxSum += static_cast<double>(box[back(slot, boxWindow, cap)]);
                    ++boxWindow;
                }
            }
            const float gain = static_cast<float>(boxSum * inverseWindow);

            const float delayed = delay.read(lookAhead);
            delay.write(s);
            y[i] = std::clamp(delayed * gain, -kCeiling, kCeiling);
        }
        ch.minHead = minHead;
        ch.minSize = minSize;
        ch.boxWindow = boxWindow;
        ch.boxSum = boxSum;
        ch.released = released;
        ch.frame = n;
        ch.delay.store(delay);
    }
}

}  // namespace platform
