#include "kernels/signal/CostelloReverbDSP.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tessaly {

CostelloReverbDSP::CostelloReverbDSP() : SignalModuleDSPBase(1, true) {
    parameters[feedbackAddress] = &feedback_;
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
}

namespace {

// Every sample ±0.
bool silent(const float* x, uint32_t n) noexcept {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < n; ++i) bits |= std::bit_cast<uint32_t>(x[i]) & 0x7fffffffu;
    return bits == 0;
}

}  // namespace

void CostelloReverbDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    revsc_.create(context);
    pendingReset_.clear();
    longestLine_ = 0;
    for (const sp_revsc_dl& line : revsc_->delayLines) longestLine_ = std::max(longestLine_, uint32_t(line.bufferSize));
    linesSilent_ = false;
    quietFrames_ = lookedAt_ = 0;
}

void CostelloReverbDSP::deinit() {
    SignalModuleDSPBase::deinit();
    revsc_.destroy();
}

void CostelloReverbDSP::reset() { pendingReset_.request(); }

void CostelloReverbDSP::process(FrameRange range) noexcept {
    // Same rate as the first initialisation, so the module keeps its buffer.
    if (pendingReset_.take()) {
        revsc_.init(context);
        linesSilent_ = false;
        quietFrames_ = lookedAt_ = 0;
    }
    const StereoBuffers io = stereoBuffers();
    const uint32_t end = range.start + range.count;
    const bool silentInput = io.channels > 0 && silent(io.in0 + range.start, range.count) &&
                             (!io.in1 || silent(io.in1 + range.start, range.count));
    // Silence into silent lines: their positions move on, the output is silence.
    if (silentInput && linesSilent_ && !feedback_.active() && !cutoffFrequency_.active()) {
        revsc_->feedback = feedback_.current();
        revsc_->lpfreq = cutoffFrequency_.current();
        sp_revsc_skip(context, revsc_.get(), range.count);
        std::memset(io.out0 + range.start, 0, range.count * sizeof(float));
        if (io.out1) std::memset(io.out1 + range.start, 0, range.count * sizeof(float));
        return;
    }
    linesSilent_ = false;
    uint32_t i = range.start;
    // Frame by frame while a setting glides, then the rest of the call in one run.
    for (; i < end && (feedback_.active() || cutoffFrequency_.active()); ++i) {
        revsc_->feedback = feedback_.getAndStep();
        revsc_->lpfreq = cutoffFrequency_.getAndStep();
        io.compute(sp_revsc_compute, context, revsc_.get(), i);
    }
    if (i < end && io.channels > 0) {
        revsc_->feedback = feedback_.current();
        revsc_->lpfreq = cutoffFrequency_.current();
        sp_revsc_compute_block(context, revsc_.get(), io.in0 + i, io.in1 + i, io.out0 + i, io.out1 ? io.out1 + i : nullptr,
                               end - i);
    }
    // A sample that was not finite reaches the filters once it is read back from its line; the
    // lines are cleared then, so nothing of it stays in the network.
    bool finite = true;
    for (const sp_revsc_dl& line : revsc_->delayLines) finite = finite && std::isfinite(line.filterState);
    if (!finite) revsc_.init(context);
    if (!silentInput) {
        quietFrames_ = lookedAt_ = 0;
        return;
    }
    quietFrames_ += range.count;
    if (quietFrames_ - lookedAt_ >= longestLine_) {
        lookedAt_ = quietFrames_;
        linesSilent_ = sp_revsc_lines_silent(revsc_.get());
    }
}

// Silent lines move on in one step; lines still ringing (a tail no one hears) are computed.
void CostelloReverbDSP::advanceSilence(AUAudioFrameCount frames) noexcept {
    if (pendingReset_.take()) {
        revsc_.init(context);
        linesSilent_ = false;
        quietFrames_ = lookedAt_ = 0;
    }
    uint32_t i = 0;
    const float zero = 0;
    for (float out1 = 0, out2 = 0; i < frames && (!linesSilent_ || feedback_.active() || cutoffFrequency_.active()); ++i) {
        revsc_->feedback = feedback_.getAndStep();
        revsc_->lpfreq = cutoffFrequency_.getAndStep();
        sp_revsc_compute(context, revsc_.get(), &zero, &zero, &out1, &out2);
        if (++quietFrames_ - lookedAt_ >= longestLine_) {
            lookedAt_ = quietFrames_;
            linesSilent_ = sp_revsc_lines_silent(revsc_.get());
        }
    }
    if (i == frames) return;
    revsc_->feedback = feedback_.current();
    revsc_->lpfreq = cutoffFrequency_.current();
    sp_revsc_skip(context, revsc_.get(), frames - i);
}

}  // namespace tessaly
