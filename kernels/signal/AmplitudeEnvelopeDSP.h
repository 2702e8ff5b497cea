#pragma once
// Amplitude envelope ("adsr"): an attack-decay-sustain-release envelope applied as a gain to both
// channels. A note-on opens the gate at its velocity; a note-off, or a note-on with velocity 0,
// closes it.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Envelope.h"

namespace tessaly {

class AmplitudeEnvelopeDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        attackDurationAddress = 0,
        decayDurationAddress = 1,
        sustainLevelAddress = 2,
        releaseDurationAddress = 3,
    };

    AmplitudeEnvelopeDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Restarts the envelope (silent, gate seen as closed) at the start of the next render call;
    // a gate still open then starts a new attack.
    void reset() noexcept override;
    void process(FrameRange range) noexcept override;
    void handleMIDIEvent(const AUMIDIEvent& event) noexcept override;

    const sp_adsr* module() const { return adsr_.get(); }
    // The gain of the last frame rendered.
    float envelope() const { return envelope_; }

private:
    ModuleRecord<sp_adsr, sp_adsr_create, sp_adsr_init, sp_adsr_destroy> adsr_;
    DeferredReset pendingReset_;
    float envelope_ = 0.0f;
    RampedParameter attackDuration_;
    RampedParameter decayDuration_;
    RampedParameter sustainLevel_;
    RampedParameter releaseDuration_;
};

}  // namespace tessaly
