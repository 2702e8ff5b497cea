/*
 * Delays stereo audio in small chunks, moving the ramped values forward before each one. Parameter
 * calls split in two: ping-pong goes to an atomic flag, the rest to the base class, which gets
 * pointers to them in the constructor. Ping-pong changes and resets are only noted when asked for
 * and reach the delay lines at the start of process().
 */
#include "nodes/StereoDelayDSP.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

StereoDelayDSP::StereoDelayDSP() : StereoKernelBase(1, true) {
    // Switching in or out crossfades instead of jumping between the two signals.
    bypassFadeSeconds = 0.005;
    // Ping-pong has no entry here, so its address must be caught before a call goes on to the base
    // class.
    parameters[timeAddress] = &time_;
    parameters[feedbackAddress] = &feedback_;
    parameters[dryWetMixAddress] = &dryWetMix_;
}

bool StereoDelayDSP::setPingPong(AUParameterAddress address, AUValue value) noexcept {
    if (address != pingPongAddress) return false;
    // A NaN or infinite value leaves the switch as it is, yet the address still counts as handled.
    // Exactly 0.5 means off.
    if (std::isfinite(value)) pingPong_.store(value > 0.5f);
    return true;
}

void StereoDelayDSP::setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept {
    if (!setPingPong(address, value)) DSPBase::setParameter(address, value, immediate);
}

AUValue StereoDelayDSP::getParameter(AUParameterAddress address) noexcept {
    if (address == pingPongAddress) return pingPong_.load() ? 1.0f : 0.0f;
    return DSPBase::getParameter(address);
}

void StereoDelayDSP::startRamp(const AUParameterEvent& event) noexcept {
    if (!setPingPong(event.parameterAddress, event.value)) DSPBase::startRamp(event);
}

void StereoDelayDSP::reset() { clearRequested_.store(true); }

void StereoDelayDSP::init(int channels, double rate) {
    DSPBase::init(channels, rate);
    delay_.init(rate, double(kMaximumDelaySeconds) * 1000.0);
    clearRequested_.store(false);
}

void StereoDelayDSP::deinit() {
    DSPBase::deinit();
    delay_.deinit();
}

void StereoDelayDSP::process(FrameRange range) noexcept {
    // exchange() reads the request and withdraws it in one step, so several resets before a call
    // clear the lines once.
    if (clearRequested_.exchange(false, std::memory_order_acquire)) delay_.clear();
    const bool pingPong = pingPong_.load(std::memory_order_relaxed);
    if (pingPong != delay_.pingPongMode()) delay_.setPingPongMode(pingPong);

    const StereoPair io = stereoPair();
    // The chunk is copied out first: the buffers may be the same, and a one-channel format has
    // no right output to write.
    float inL[kControlFrames], inR[kControlFrames], outL[kControlFrames], outR[kControlFrames];
    const float* const in[2] = {inL, inR};
    float* const out[2] = {outL, outR};
    for (uint32_t done = 0; done < range.count;) {
        // The last chunk may be shorter: a range of 20 frames runs as 8, 8 and 4.
        const uint32_t n = std::min(kControlFrames, range.count - done);
        const uint32_t at = range.start + done;
        // The values at the chunk's end.
        for (RampedParameter* p : {&time_, &feedback_, &dryWetMix_}) p->stepBy(n);
        delay_.setDelayMs(double(time_.current()) * 1000.0);
        delay_.setFeedback(feedback_.current());
        delay_.setDryWetMix(dryWetMix_.current());
        std::copy_n(io.inLeft + at, n, inL);
        std::copy_n(io.inRight + at, n, inR);
        delay_.render(int(n), in, out);
        std::copy_n(outL, n, io.outLeft + at);
        if (io.outRight) std::copy_n(outR, n, io.outRight + at);
        done += n;
    }
    passExtraChannels(range);
}

}  // namespace tessaly
