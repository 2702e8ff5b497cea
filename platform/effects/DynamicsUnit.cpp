#include "platform/effects/DynamicsUnit.h"

#include <algorithm>
#include <cmath>

namespace platform {

using U = EffectParameterUnit;

const std::array<EffectParameterSpec, 10> DynamicsProcessorDSP::kParameters{{
    {0, "threshold", "Threshold", -40.0f, 20.0f, -20.0f, U::decibels},
    {1, "headRoom", "Head Room", 0.1f, 40.0f, 5.0f, U::decibels},
    {2, "expansionRatio", "Expansion Ratio", 1.0f, 50.0f, 2.0f, U::rate},
    {3, "expansionThreshold", "Expansion Threshold", 1.0f, 50.0f, 2.0f, U::decibels},
    {4, "attackTime", "Attack Time", 0.0001f, 0.2f, 0.001f, U::seconds},
    {5, "releaseTime", "Release Time", 0.01f, 3.0f, 0.05f, U::seconds},
    {6, "masterGain", "Master Gain", -40.0f, 40.0f, 0.0f, U::decibels},
    {1000, "compressionAmount", "Compression Amount", -120.0f, 40.0f, 0.0f, U::decibels, kEffectParameterFlagsMeter},
    {1001, "inputAmplitude", "Input Amplitude", -120.0f, 40.0f, -120.0f, U::decibels, kEffectParameterFlagsMeter},
    {1002, "outputAmplitude", "Output Amplitude", -120.0f, 40.0f, -120.0f, U::decibels, kEffectParameterFlagsMeter},
}};

namespace {
double coefficient(double seconds, double sampleRate) { return 1.0 - std::exp(-1.0 / (seconds * sampleRate)); }
float levelDb(double amplitude) {
    return amplitude > 1e-6 ? static_cast<float>(20.0 * std::log10(amplitude)) : DynamicsProcessorDSP::kFloorDb;
}
}  // namespace

void DynamicsProcessorDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    reset();
}

void DynamicsProcessorDSP::reset() {
    envelope_.fill(0.0);
    setMeter(7, 0.0f);
    setMeter(8, kFloorDb);
    setMeter(9, kFloorDb);
}

float DynamicsProcessorDSP::gainChangeDb(float level) const {
    const float t = value(0), head = value(1), ratio = value(2);
    const float knee = kExpansionFloorDb + value(3);
    if (level > t) return t + head * (1.0f - std::exp(-(level - t) / head)) - level;
    if (level < knee) return std::max((level - knee) * (ratio - 1.0f), -120.0f);
    return 0.0f;
}

void DynamicsProcessorDSP::render(const float* const* in, float* const* out, uint32_t frames) {
    const double attack = coefficient(value(4), sampleRate());
    const double release = coefficient(value(5), sampleRate());
    const float master = value(6);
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
            change = gainChangeDb(inDb);
            y[i] = s * dbToGain(change + master);
        }
        if (env < 1e-30) env = 0;
        envelope_[c] = env;
        if (c == 0 || inDb > lastIn) {
            lastIn = inDb;
            lastChange = change;
            lastOut = std::max(inDb + change + master, kFloorDb);
        }
    }
    setMeter(7, lastChange);
    setMeter(8, lastIn);
    setMeter(9, lastOut);
}

// ---------------------------------------------------------------------------

const std::array<EffectParameterSpec, 3> PeakLimiterDSP::kParameters{{
    {0, "attackTime", "Attack Time", 0.001f, 0.03f, 0.012f, U::seconds},
    {1, "decayTime", "Decay Time", 0.001f, 0.06f, 0.024f, U::seconds},
    {2, "preGain", "Pre Gain", -40.0f, 40.0f, 0.0f, U::decibels},
}};

uint32_t PeakLimiterDSP::lookAheadFrames() const {
    const double frames = std::round(static_cast<double>(value(0)) * sampleRate());
    return static_cast<uint32_t>(std::clamp(frames, 1.0, static_cast<double>(capacity_ > 1 ? capacity_ - 2 : 1)));
}

void PeakLimiterDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    capacity_ = static_cast<size_t>(std::ceil(kParameters[0].maxValue * sampleRate)) + 2;
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        Channel& ch = channels_[c];
        const size_t n = c < channelCount ? capacity_ : 0;
        ch.delay.assign(n, 0.0f);
        ch.minValue.assign(n, 1.0f);
        ch.minIndex.assign(n, 0);
        ch.box.assign(n, 1.0f);
    }
    reset();
}

void PeakLimiterDSP::restart(Channel& ch, uint32_t lookAhead) {
    std::fill(ch.delay.begin(), ch.delay.end(), 0.0f);
    std::fill(ch.box.begin(), ch.box.end(), 1.0f);
    ch.minHead = ch.minSize = 0;
    ch.boxSum = lookAhead + 1.0;
    ch.released = 1.0f;
    ch.frame = 0;
}

void PeakLimiterDSP::reset() {
    activeLookAhead_ = lookAheadFrames();
    for (uint32_t c = 0; c < channelCount(); ++c) restart(channels_[c], activeLookAhead_);
}

void PeakLimiterDSP::render(const float* const* in, float* const* out, uint32_t frames) {
    const uint32_t lookAhead = lookAheadFrames();
    if (lookAhead != activeLookAhead_) {
        activeLookAhead_ = lookAhead;
        for (uint32_t c = 0; c < channelCount(); ++c) restart(channels_[c], lookAhead);
    }
    const size_t window = lookAhead + 1;  // the needed gain of a sample is held until it leaves the delay
    const size_t cap = capacity_;
    const float pre = dbToGain(value(2));
    const float release = static_cast<float>(coefficient(value(1), sampleRate()));
    const double inverseWindow = 1.0 / static_cast<double>(window);

    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        const float* x = in[c];
        float* y = out[c];
        for (uint32_t i = 0; i < frames; ++i) {
            const float s = x[i] * pre;
            const float a = std::fabs(s);
            const float needed = a > kCeiling ? kCeiling / a : 1.0f;
            const uint64_t n = ch.frame++;
            const size_t slot = static_cast<size_t>(n % cap);

            // Sliding minimum of the needed gain over the window.
            while (ch.minSize > 0) {
                const size_t back = (ch.minHead + ch.minSize - 1) % cap;
                if (ch.minValue[back] < needed) break;
                --ch.minSize;
            }
            const size_t tail = (ch.minHead + ch.minSize) % cap;
            ch.minValue[tail] = needed;
            ch.minIndex[tail] = n;
            ++ch.minSize;
            while (ch.minIndex[ch.minHead] + window <= n) {
                ch.minHead = (ch.minHead + 1) % cap;
                --ch.minSize;
            }
            const float held = ch.minValue[ch.minHead];

            // Falls at once, recovers with the decay time; never above the held gain.
            ch.released = held < ch.released ? held : ch.released + (held - ch.released) * release;

            // Average over the window: every term is at most the gain the delayed sample needs.
            const size_t boxSlot = static_cast<size_t>(n % window);
            ch.boxSum += static_cast<double>(ch.released) - ch.box[boxSlot];
            ch.box[boxSlot] = ch.released;
            const float gain = static_cast<float>(ch.boxSum * inverseWindow);

            const size_t readSlot = static_cast<size_t>((n + cap - lookAhead) % cap);
            const float delayed = ch.delay[readSlot];
            ch.delay[slot] = s;
            y[i] = std::clamp(delayed * gain, -kCeiling, kCeiling);
        }
    }
}

}  // namespace platform
