#pragma once
// Stereo partitioned convolution ("conv") with an impulse response handed in as a wavetable, one
// conv module per channel over one shared function table; no parameters. The output is the
// convolution delayed by one partition and scaled by 0.05.
//
// A new impulse response or partition length needs new tables and buffers: they are built on the
// caller's thread and handed to the render thread, which never allocates or frees; the replaced
// ones are freed on the caller's thread at a later hand-over or when render resources go.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kernels/HandOver.h"
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Convolution.h"

namespace tessaly {

class ConvolutionDSP : public SignalModuleDSPBase {
public:
    // Impulse responses whose length or byte size does not fit 32 bits are refused.
    static constexpr size_t kMaximumImpulseResponse = std::numeric_limits<uint32_t>::max() / sizeof(float);

    ConvolutionDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the convolution state is cleared at the start of the next render call.
    void reset() override;
    // Not on the render thread. Stores a copy of the impulse response (values that are not finite
    // become 0); while initialised it replaces the playing one at the next render call. The index
    // is not used. A response too long for 32-bit sizes is refused with a logged message.
    void setWavetable(const float* table, size_t length, int index) override;
    // Silence while there is no valid partition length or impulse response.
    void process(FrameRange range) noexcept override;

    // Not on the render thread; as for a new impulse response.
    void setPartitionLength(int length);
    int partitionLength() const { return partitionLength_; }
    const std::vector<float>& impulseResponse() const { return impulseResponse_; }
    size_t heldEngines() const { return engines_.ownedCount(); }

private:
    struct Engine {
        sp_ftbl* table = nullptr;
        ModuleRecord<sp_conv, sp_conv_create, sp_conv_init, sp_conv_destroy> left;
        ModuleRecord<sp_conv, sp_conv_create, sp_conv_init, sp_conv_destroy> right;
        bool ready = false;
        ~Engine();
    };
    std::unique_ptr<Engine> makeEngine();

    HandOver<Engine> engines_;
    DeferredReset pendingReset_;
    std::vector<float> impulseResponse_;
    int partitionLength_ = 2048;
};

// The partition length of a convolution kernel (see ConvolutionDSP::setPartitionLength). Any
// other kernel, or none, ends the program.
void tyConvolutionSetPartitionLength(DSPBase* dsp, int length);

}  // namespace tessaly
