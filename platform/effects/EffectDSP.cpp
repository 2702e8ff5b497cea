#include "platform/effects/EffectDSP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace platform {

EffectDSP::EffectDSP(std::span<const EffectParameterSpec> table) : table_(table) {
    if (table.size() > kMaxParameters) throw std::invalid_argument("too many effect parameters");
    for (size_t i = 0; i < table_.size(); ++i) values_[i].store(table_[i].defaultValue, std::memory_order_relaxed);
}

int EffectDSP::indexOf(uint64_t address) const {
    for (size_t i = 0; i < table_.size(); ++i)
        if (table_[i].address == address) return static_cast<int>(i);
    return -1;
}

const EffectParameterSpec* EffectDSP::parameterSpec(uint64_t address) const {
    const int i = indexOf(address);
    return i < 0 ? nullptr : &table_[static_cast<size_t>(i)];
}

bool EffectDSP::setParameter(uint64_t address, float v) {
    const int i = indexOf(address);
    if (i < 0) return false;
    const EffectParameterSpec& spec = table_[static_cast<size_t>(i)];
    if (!spec.isWritable() || std::isnan(v)) return false;
    values_[static_cast<size_t>(i)].store(std::clamp(v, spec.minValue, spec.maxValue), std::memory_order_relaxed);
    return true;
}

float EffectDSP::getParameter(uint64_t address) const {
    const int i = indexOf(address);
    return i < 0 ? 0.0f : values_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
}

void EffectDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) throw std::invalid_argument("sample rate must be positive");
    if (channelCount == 0 || channelCount > kMaxChannels) throw std::invalid_argument("unsupported channel count");
    sampleRate_ = sampleRate;
    channelCount_ = channelCount;
    maxFrames_ = maxFrames;
    prepared_ = true;
}

void EffectDSP::copyThrough(const float* in, float* out, uint32_t frames) {
    if (in != out) std::memmove(out, in, frames * sizeof(float));
}

void EffectDSP::process(const float* const* in, float* const* out, uint32_t frames) {
    if (!prepared_) {
        for (uint32_t c = 0; c < channelCount_; ++c) copyThrough(in[c], out[c], frames);
        return;
    }
    frames = std::min(frames, maxFrames_);
    if (frames == 0) return;
    if (bypass()) {
        for (uint32_t c = 0; c < channelCount_; ++c) copyThrough(in[c], out[c], frames);
        return;
    }
    render(in, out, frames);
}

double delayInFrames(double seconds, double sampleRate) {
    const double frames = seconds * sampleRate;
    const double whole = std::round(frames);
    return std::fabs(frames - whole) < 1e-3 ? whole : frames;
}

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

float gainToDb(float gain) { return 20.0f * std::log10(gain); }

}  // namespace platform
