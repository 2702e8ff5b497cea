/*
 * Runs a modulated delay as a stereo kernel: four ramped parameters are stepped and copied into
 * the delay chunk by chunk, and the delay renders each chunk.
 */
#include "nodes/ModulatedDelayDSP.h"

#include <algorithm>


namespace tessaly {

ModulatedDelayDSP::ModulatedDelayDSP(ModulatedDelayType type) : StereoKernelBase(1, true), delay_(type) {
    parameters[frequencyAddress] = &frequency_;
    parameters[depthAddress] = &depth_;
    parameters[feedbackAddress] = &feedback_;
    parameters[dryWetMixAddress] = &dryWetMix_;
}

void ModulatedDelayDSP::init(int channels, double rate) {
    DSPBase::init(channels, rate);
    delay_.init(channels, rate);
}

void ModulatedDelayDSP::deinit() {
    DSPBase::deinit();
    delay_.deinit();
}

void ModulatedDelayDSP::process(FrameRange range) noexcept {
    const StereoPair io = stereoPair();
    const unsigned channels = io.outRight ? 2 : 1;
    const float* inputs[2] = {io.inLeft + range.start, io.inRight + range.start};
    // With no right output, the second pointer stays null and the delay is told to render one
    // channel.
    float* outputs[2] = {io.outLeft + range.start, io.outRight ? io.outRight + range.start : nullptr};
    for (uint32_t done = 0; done < range.count;) {
        // The last chunk may be shorter: a range of two and a half times kControlFrames renders
        // two full chunks and a half one. The ramps step by the same n, so they advance
        // range.count frames in total.
        const uint32_t n = std::min(kControlFrames, range.count - done);
        for (RampedParameter* p : {&frequency_, &depth_, &feedback_, &dryWetMix_}) p->stepBy(n);
        delay_.setModFrequencyHz(frequency_.current());
        delay_.modDepthFraction = depth_.current();
        // One feedback parameter feeds both sides.
        delay_.setLeftFeedback(feedback_.current());
        delay_.setRightFeedback(feedback_.current());
        delay_.dryWetMix = dryWetMix_.current();
        const float* chunkIn[2] = {inputs[0] + done, inputs[1] + done};
        float* chunkOut[2] = {outputs[0] + done, outputs[1] ? outputs[1] + done : nullptr};
        delay_.Render(channels, n, chunkIn, chunkOut);
        done += n;
    }
    passExtraChannels(range);
}

}  // namespace tessaly
