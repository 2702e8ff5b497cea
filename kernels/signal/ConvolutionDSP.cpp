/*
 * Convolves each channel with a stored impulse response. An Engine bundles the table with the two
 * conv modules built on it; init and the setters build a complete new one and publish it, and
 * process acquires the current one once per call, so a run never mixes old and new parts.
 */
#include "kernels/signal/ConvolutionDSP.h"

#include <algorithm>

#include "engine/Log.h"
#include "kernels/KernelChecks.h"

namespace tessaly {

// The modules go before the table they were created on.
ConvolutionDSP::Engine::~Engine() {
    left.destroy();
    right.destroy();
    sp_ftbl_destroy(&table);
}

ConvolutionDSP::ConvolutionDSP() : SignalModuleDSPBase(1, true) {}

std::unique_ptr<ConvolutionDSP::Engine> ConvolutionDSP::makeEngine() {
    auto engine = std::make_unique<Engine>();
    sp_ftbl_create(context, &engine->table, impulseResponse_.size());
    std::copy(impulseResponse_.begin(), impulseResponse_.end(), engine->table->tbl);
    const float length = static_cast<float>(partitionLength_);
    engine->left.create(context, engine->table, length);
    engine->right.create(context, engine->table, length);
    // Both sides must have initialised; otherwise process writes silence.
    engine->ready = engine->left->initDone && engine->right->initDone;
    return engine;
}

void ConvolutionDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    pendingReset_.clear();
    engines_.clear();
    engines_.publish(makeEngine());
}

void ConvolutionDSP::deinit() {
    SignalModuleDSPBase::deinit();
    engines_.clear();
}

void ConvolutionDSP::reset() { pendingReset_.request(); }

void ConvolutionDSP::setWavetable(const float* table, size_t length, int) {
    if (length > kMaximumImpulseResponse) {
        Log("Convolution: impulse response of", length, "samples refused, longer than", kMaximumImpulseResponse,
            "samples do not fit 32-bit sizes");
        return;
    }
    impulseResponse_ = finiteCopy(table, length);
    // Before init there is no context, so the response is only stored and init builds the engine
    // from it.
    if (context) engines_.publish(makeEngine());
}

void ConvolutionDSP::setPartitionLength(int length) {
    partitionLength_ = length;
    // The length is given to the modules at creation, so a change needs a whole new engine.
    if (context) engines_.publish(makeEngine());
}

void ConvolutionDSP::process(FrameRange range) noexcept {
    Engine* engine = engines_.acquire();
    const StereoBuffers io = stereoBuffers();
    if (io.channels == 0) return;
    if (!engine || !engine->ready) {
        std::fill_n(io.out0 + range.start, range.count, 0.0f);
        if (io.out1) std::fill_n(io.out1 + range.start, range.count, 0.0f);
        return;
    }
    // Taken only after the ready test, so a reset requested during silence waits for a usable
    // engine.
    if (pendingReset_.take()) {
        sp_conv_clear(engine->left.get());
        sp_conv_clear(engine->right.get());
    }
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float inLeft = io.in0[i];
        const float inRight = io.in1[i];
        float outLeft = 0.0f;
        float outRight = 0.0f;
        sp_conv_compute(context, engine->left.get(), &inLeft, &outLeft);
        // Fixed output gain: a convolution sum of 20 comes out as 1.0.
        io.out0[i] = static_cast<float>(static_cast<double>(outLeft) * 0.05);
        if (io.out1) {
            sp_conv_compute(context, engine->right.get(), &inRight, &outRight);
            io.out1[i] = static_cast<float>(static_cast<double>(outRight) * 0.05);
        }
    }
}

void tyConvolutionSetPartitionLength(DSPBase* dsp, int length) {
    checkedKernel<ConvolutionDSP>(dsp, __func__, "ConvolutionDSP", __LINE__)->setPartitionLength(length);
}

}  // namespace tessaly
