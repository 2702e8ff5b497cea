#pragma once
// Phase-locked vocoder ("minc"): plays the sound handed in as a wavetable at a position in
// seconds and a pitch ratio set apart; a position held still freezes the spectrum.
//
// A new sound needs a new table and vocoder: they are built on the caller's thread and handed to
// the render thread, which never allocates or frees.
#include <memory>
#include <vector>

#include "kernels/HandOver.h"
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Mincer.h"

namespace tessaly {

class PhaseLockedVocoderDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { positionAddress = 0, amplitudeAddress, pitchRatioAddress, parameterCount };
    static constexpr int kWindowSize = 2048;

    PhaseLockedVocoderDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the vocoder restarts at the next render call.
    void reset() override;
    // Not on the render thread. Stores a copy of the sound (values that are not finite become 0);
    // while initialised the new sound replaces the playing one at the next render call. The
    // index is not used.
    void setWavetable(const float* table, size_t length, int index) override;
    // Silence without a sound.
    void process(FrameRange range) noexcept override;

    const std::vector<float>& sound() const { return sound_; }

private:
    struct Engine {
        sp_ftbl* table = nullptr;
        ModuleRecord<sp_mincer, sp_mincer_create, sp_mincer_init, sp_mincer_destroy> mincer;
        ~Engine();
    };
    std::unique_ptr<Engine> makeEngine();

    HandOver<Engine> engines_;
    DeferredReset pendingReset_;
    std::vector<float> sound_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
