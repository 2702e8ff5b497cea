#include "nodes/FaderDSP.h"

#include <cmath>

namespace tessaly {

FaderDSP::FaderDSP() : StereoKernelBase(1, true) {
    parameters[leftGainAddress] = &leftGain_;
    parameters[rightGainAddress] = &rightGain_;
}

bool FaderDSP::setSwitch(AUParameterAddress address, AUValue value) noexcept {
    if (address != flipStereoAddress && address != mixToMonoAddress) return false;
    if (std::isfinite(value)) (address == flipStereoAddress ? flipStereo_ : mixToMono_).store(value > 0.5f);
    return true;
}

void FaderDSP::setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept {
    if (!setSwitch(address, value)) DSPBase::setParameter(address, value, immediate);
}

AUValue FaderDSP::getParameter(AUParameterAddress address) noexcept {
    if (address == flipStereoAddress) return flipStereo_.load() ? 1.0f : 0.0f;
    if (address == mixToMonoAddress) return mixToMono_.load() ? 1.0f : 0.0f;
    return DSPBase::getParameter(address);
}

void FaderDSP::startRamp(const AUParameterEvent& event) noexcept {
    if (!setSwitch(event.parameterAddress, event.value)) DSPBase::startRamp(event);
}

void FaderDSP::process(FrameRange range) noexcept {
    const StereoPair io = stereoPair();
    const bool mono = mixToMono_.load(std::memory_order_relaxed);
    const bool flip = flipStereo_.load(std::memory_order_relaxed);
    if (!leftGain_.active() && !rightGain_.active()) {
        // Settled gains (nearly always): the same products without stepping two ramps per frame.
        const float gL = leftGain_.goal, gR = rightGain_.goal;
        const uint32_t end = range.start + range.count;
        if (mono) {
            for (uint32_t i = range.start; i < end; ++i) {
                const float m = std::fma(io.inLeft[i], gL, io.inRight[i] * gR) * 0.5f;
                io.outLeft[i] = m;
                if (io.outRight) io.outRight[i] = m;
            }
        } else if (!io.outRight) {
            for (uint32_t i = range.start; i < end; ++i) io.outLeft[i] = gL * (flip ? io.inRight[i] : io.inLeft[i]);
        } else if (flip) {
            for (uint32_t i = range.start; i < end; ++i) {
                const float l = io.inLeft[i], r = io.inRight[i];
                io.outLeft[i] = gL * r;
                io.outRight[i] = gR * l;
            }
        } else {
            // Both inputs are read before anything is written: the buffers may be the same.
            for (uint32_t i = range.start; i < end; ++i) {
                const float l = io.inLeft[i], r = io.inRight[i];
                io.outLeft[i] = gL * l;
                io.outRight[i] = gR * r;
            }
        }
        passExtraChannels(range);
        return;
    }
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        // Both inputs are read before anything is written: the buffers may be the same.
        const float l = io.inLeft[i];
        const float r = io.inRight[i];
        const float gL = leftGain_.getAndStep();
        const float gR = rightGain_.getAndStep();
        float left, right;
        if (mono) {
            left = right = std::fma(l, gL, r * gR) * 0.5f;
        } else if (flip) {
            left = gL * r;
            right = gR * l;
        } else {
            left = gL * l;
            right = gR * r;
        }
        io.outLeft[i] = left;
        if (io.outRight) io.outRight[i] = right;
    }
    passExtraChannels(range);
}

}  // namespace tessaly
