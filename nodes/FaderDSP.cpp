/*
 * Applies a left and a right gain to a stereo signal, with optional channel swap or mono fold. The
 * gains are ramped parameters registered with the base class, while the two switches are atomics
 * that setParameter, startRamp and getParameter handle before turning to the base. process reads
 * the switches once per call, then takes a quick path when neither gain is ramping and a
 * frame-by-frame path otherwise. Both paths must give the same result for the same gains, so a
 * change to one belongs in the other.
 */
#include "nodes/FaderDSP.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessaly {

namespace {
// Whether two channels' frames start .. start + count are the same frames or share none.
bool sameOrApart(const float* a, const float* b, uint32_t count, uint32_t start) noexcept {
    if (a == b) return true;
    // Compared as integers, because ordering pointers into different arrays is unspecified. For 4
    // frames, or 16 bytes, channels 4 floats apart share nothing and give true; channels 1 float
    // apart overlap and give false.
    const auto x = reinterpret_cast<uintptr_t>(a + start), y = reinterpret_cast<uintptr_t>(b + start);
    const uintptr_t bytes = uintptr_t(count) * sizeof(float);
    return x + bytes <= y || y + bytes <= x;
}
}  // namespace

// The switches are left out of the table because they have no ramp; setSwitch catches their
// addresses first.
FaderDSP::FaderDSP() : StereoKernelBase(1, true) {
    parameters[leftGainAddress] = &leftGain_;
    parameters[rightGainAddress] = &rightGain_;
}

// Returns whether the address is a switch, not whether it changed: NaN or infinity leaves the
// switch as it was but still gives true, so the base class is not asked. Exactly 0.5 means off.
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

// A switch can't glide, so a ramp event sets it at once from the event's target value and its
// duration is ignored.
void FaderDSP::startRamp(const AUParameterEvent& event) noexcept {
    if (!setSwitch(event.parameterAddress, event.value)) DSPBase::startRamp(event);
}

void FaderDSP::process(FrameRange range) noexcept {
    const StereoPair io = stereoPair();
    // Loaded once, so a switch changed during this call takes effect from the next call on and not
    // in the middle of a range.
    const bool mono = mixToMono_.load(std::memory_order_relaxed);
    const bool flip = flipStereo_.load(std::memory_order_relaxed);
    if (!leftGain_.active() && !rightGain_.active()) {
        // Settled gains (nearly always): the same products without stepping two ramps per frame.
        const float gL = leftGain_.goal, gR = rightGain_.goal;
        const uint32_t end = range.start + range.count;
        if (mono) {
            for (uint32_t i = range.start; i < end; ++i) {
                // In mono each gain belongs to its input and flip makes no difference. Inputs 0.5
                // and 0.25 with gains 1 and 2 give (0.5 + 0.5) * 0.5 = 0.5. The ramping path uses
                // the same fma, so the rounding stays equal when a ramp settles.
                const float m = std::fma(io.inLeft[i], gL, io.inRight[i] * gR) * 0.5f;
                io.outLeft[i] = m;
                if (io.outRight) io.outRight[i] = m;
            }
        } else if (!io.outRight) {
            // With one output channel, flip chooses which input it carries, and the left gain
            // applies either way.
            for (uint32_t i = range.start; i < end; ++i) io.outLeft[i] = gL * (flip ? io.inRight[i] : io.inLeft[i]);
        } else if (flip) {
            for (uint32_t i = range.start; i < end; ++i) {
                // Both are read first because in place the write to outLeft would destroy the left
                // sample that outRight still needs. The gains stay with the outputs: gL scales
                // what leaves on the left.
                const float l = io.inLeft[i], r = io.inRight[i];
                io.outLeft[i] = gL * r;
                io.outRight[i] = gR * l;
            }
        } else {
            // Both inputs are read before anything is written: the buffers may be the same.
            uint32_t i = range.start;
            // Four frames at a time where every output is its input or lies apart from it (the
            // same products; a frame's reads then never follow another frame's write).
            const uint32_t n = range.count;
            // If an output started one float after its input, writing a frame would change the
            // next frame's input, and reading four at once would miss that. Such buffers go
            // through the single-frame loop instead.
            if (sameOrApart(io.outLeft, io.inLeft, n, range.start) && sameOrApart(io.outLeft, io.inRight, n, range.start) &&
                sameOrApart(io.outRight, io.inLeft, n, range.start) && sameOrApart(io.outRight, io.inRight, n, range.start) &&
                sameOrApart(io.outLeft, io.outRight, n, range.start)) {
                using Floats4 = float __attribute__((vector_size(16)));
                for (; i + 4 <= end; i += 4) {
                    Floats4 l, r;
                    // memcpy is used because the channel pointers need not be aligned to 16 bytes.
                    std::memcpy(&l, io.inLeft + i, sizeof l);
                    std::memcpy(&r, io.inRight + i, sizeof r);
                    l *= gL;
                    r *= gR;
                    std::memcpy(io.outLeft + i, &l, sizeof l);
                    std::memcpy(io.outRight + i, &r, sizeof r);
                }
            }
            // Takes the frames left over, or the whole range if the buffers overlap. Ten frames
            // make two blocks of four and two single frames here.
            for (; i < end; ++i) {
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
        // Both ramps step once per frame whatever the mode, even with no right output, so they
        // stay in time with each other.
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
