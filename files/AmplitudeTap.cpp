/*
 * Measures the level of each delivered buffer and publishes it in two atomics, one per side. The
 * base class calls the block hook on the main queue under the tap's lock, and the getters read the
 * atomics without that lock. The handler gets one value per buffer, picked by the stereo mode from
 * the levels just stored.
 */
#include "files/AmplitudeTap.h"

#include "platform/dsp/VectorOps.h"

namespace tessaly {

// An empty handler becomes a no-op, so the block hook can call it without a check.
AmplitudeTap::AmplitudeTap(std::shared_ptr<Node> input, uint32_t bufferSize, StereoMode stereoMode,
                           AnalysisMode analysisMode, std::function<void(float)> handler)
    : BaseTap(std::move(input), bufferSize),
      stereoMode_(stereoMode),
      analysisMode_(analysisMode),
      handler_(handler ? std::move(handler) : [](float) {}) {
    amp_[0].store(0);
    amp_[1].store(0);
}

void AmplitudeTap::doHandleTapBlock(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime&) {
    float* const* data = buffer.floatChannelData();
    if (!data) return;
    uint32_t channels = buffer.format().channelCount();
    if (channels == 0) return;
    platform::vDSP_Length length = buffer.frameLength();
    platform::vDSP_Stride stride = platform::vDSP_Stride(buffer.stride());
    bool peak = analysisMode() == AnalysisMode::peak;
    // Two meters: channels beyond the second are not metered.
    uint32_t metered = channels < 2 ? channels : 2;
    for (uint32_t c = 0; c < metered; ++c) {
        // Interleaved channels share one plane: in stereo with stride 2, channel 1 starts at
        // sample 1 and reads 1, 3, 5.
        const float* samples = buffer.format().isInterleaved() ? data[0] + c : data[c];
        float value = 0;
        if (peak)
            platform::vDSP_maxmgv(samples, stride, &value, length);
        else
            platform::vDSP_rmsqv(samples, stride, &value, length);
        amp_[c].store(value);
    }
    // A mono signal is heard on both sides.
    if (metered == 1) amp_[1].store(amp_[0].load());
    float value = 0;
    switch (stereoMode()) {
        case StereoMode::left: value = leftAmplitude(); break;
        case StereoMode::right: value = rightAmplitude(); break;
        case StereoMode::center: value = amplitude(); break;
    }
    handler_(value);
}

void AmplitudeTap::stop() {
    // The base stop waits for the lock a running block holds; clearing first would let that block
    // overwrite the zeros.
    BaseTap::stop();
    amp_[0].store(0);
    amp_[1].store(0);
}

}  // namespace tessaly
