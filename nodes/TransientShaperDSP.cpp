/*
 * Shapes transients frame by frame: the input gain is applied, the detectors measure the result,
 * and the gain they yield multiplies the sample leaving the look-ahead line. init creates the
 * detector state and the line, and deinit releases them; in between, process carries that state
 * from one call to the next. reset only raises an atomic flag, which process takes at its start,
 * so the state is cleared on the render thread and never while a frame is being computed.
 */
#include "nodes/TransientShaperDSP.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

TransientShaperDSP::TransientShaperDSP() : StereoKernelBase(1, true) {
    parameters[inputAmountAddress] = &inputAmount_;
    parameters[attackAmountAddress] = &attackAmount_;
    parameters[releaseAmountAddress] = &releaseAmount_;
    parameters[outputAmountAddress] = &outputAmount_;
}

void TransientShaperDSP::init(int channels, double rate) {
    DSPBase::init(channels, rate);
    detectors_ = std::make_unique<Detectors>();
    for (int c = 0; c < 2; ++c) {
        // The window lengths are constants and do not follow the sample rate, unlike the
        // look-ahead, which is given the rate.
        rmsaverage_init(&detectors_->attackRMS[c], kAttackWindow);
        rmsaverage_init(&detectors_->releaseRMS[c], kReleaseWindow);
        // The attack tracker lags when the level rises and the release tracker lags when it falls;
        // the gap between level and tracker is the envelope. The smoother lets the attack envelope
        // die away slowly.
        detectors_->attackTracker[c] = {882, 0, 0};
        detectors_->attackSmoother[c] = {0, 882, 0};
        detectors_->releaseTracker[c] = {0, 44100, 0};
    }
    lookAhead_.init(rate, kLookAheadMs);
    lookAhead_.setFeedback(0);
    lookAhead_.setDryWetMix(0);
    // The state is new, so a clear requested earlier has nothing left to do.
    clearRequested_.store(false);
}

void TransientShaperDSP::deinit() {
    DSPBase::deinit();
    // With the detectors gone, process falls back to copying its input.
    detectors_.reset();
    lookAhead_.deinit();
}

void TransientShaperDSP::reset() { clearRequested_.store(true, std::memory_order_release); }

// Zeroes the history but keeps the windows and slide rates. The null check covers a reset
// requested while no detectors exist.
void TransientShaperDSP::clearState() noexcept {
    if (detectors_) {
        for (int c = 0; c < 2; ++c) {
            rmsaverage_clear(&detectors_->attackRMS[c]);
            rmsaverage_clear(&detectors_->releaseRMS[c]);
            detectors_->attackTracker[c].last = 0;
            detectors_->attackSmoother[c].last = 0;
            detectors_->releaseTracker[c].last = 0;
        }
    }
    lookAhead_.clear();
}

namespace {

// The detectors and the line keep state between frames, so a NaN or infinity let in could outlast
// its own frame.
inline float detectorInput(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void TransientShaperDSP::process(FrameRange range) noexcept {
    if (clearRequested_.exchange(false, std::memory_order_acquire)) clearState();
    const StereoPair io = stereoPair();
    // Outside init and deinit the pair passes with neither gain nor delay.
    if (!detectors_) {
        std::copy_n(io.inLeft + range.start, range.count, io.outLeft + range.start);
        if (io.outRight) std::copy_n(io.inRight + range.start, range.count, io.outRight + range.start);
        return;
    }
    Detectors& d = *detectors_;
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        // Each ramp is read once per frame; a second read would advance its glide twice.
        const float input = inputAmount_.getAndStep();
        const float attack = attackAmount_.getAndStep();
        const float release = releaseAmount_.getAndStep();
        const float output = outputAmount_.getAndStep();
        lookAhead_.setDelayMs(kLookAheadMs);
        lookAhead_.setFeedback(0);
        lookAhead_.setDryWetMix(0);

        const float gIn = float(std::pow(10.0, double(input) / 20.0));
        // Both inputs are read before any output is written, as the buffers may be the same.
        float frame[2] = {io.inLeft[i] * gIn, io.inRight[i] * gIn};
        const float x[2] = {detectorInput(frame[0]), detectorInput(frame[1])};

        float rms[2], envAttack = 0, envRelease = 0;
        for (int c = 0; c < 2; ++c) rmsaverage_compute(&d.attackRMS[c], &x[c], &rms[c]);
        // Both sides share one averaged level, so the gain is common and the stereo image does not
        // shift; channel 0's envelope stands for the pair.
        const float a = (rms[0] + rms[1]) / 2;
        for (int c = 0; c < 2; ++c) {
            float tracker, smoothed;
            slide_compute(&d.attackTracker[c], &a, &tracker);
            const float env = std::max(a - tracker, 0.0f);
            slide_compute(&d.attackSmoother[c], &env, &smoothed);
            if (c == 0) envAttack = smoothed;
        }
        for (int c = 0; c < 2; ++c) rmsaverage_compute(&d.releaseRMS[c], &x[c], &rms[c]);
        const float b = (rms[0] + rms[1]) / 2;
        for (int c = 0; c < 2; ++c) {
            float tracker;
            slide_compute(&d.releaseTracker[c], &b, &tracker);
            // Positive only while the level has dropped below its tracker, that is, during a
            // decay.
            if (c == 0) envRelease = std::max(tracker - b, 0.0f);
        }

        // Attack 12 with an envelope of 0.2 gives 2.5 * 12 * 0.2 = 6 dB, about double; attack -12
        // gives -6 dB.
        float gainDb = 2.5f * attack * envAttack + 2.5f * release * envRelease;
        lastGain_ = gainDb;
        // The negated comparison also catches NaN, which becomes 0 dB; 70 dB becomes 24. Cuts have
        // no lower limit.
        if (!(gainDb <= kMaximumGainDecibels)) gainDb = std::isnan(gainDb) ? 0.0f : kMaximumGainDecibels;
        const float gOut = float(std::pow(10.0, double(output) / 20.0));
        const float gain = gOut * float(std::pow(10.0, double(gainDb) / 20.0));

        // The line stores what the detectors saw: a non-finite sample leaves as silence.
        const float* in[2] = {&x[0], &x[1]};
        float delayed[2];
        float* out[2] = {&delayed[0], &delayed[1]};
        lookAhead_.render(1, in, out);
        io.outLeft[i] = delayed[0] * gain;
        if (io.outRight) io.outRight[i] = delayed[1] * gain;
    }
    passExtraChannels(range);
}

}  // namespace tessaly
