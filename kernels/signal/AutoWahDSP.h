/*
 * Binds the autowah functions to the per-channel base class as template arguments and adds the
 * three ramps that both channels share.
 */
#pragma once
// Envelope-controlled wah ("awah"): one autowah module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/AutoWah.h"

namespace tessaly {

class AutoWahDSP : public PerChannelModuleDSP<sp_autowah, sp_autowah_create, sp_autowah_init, sp_autowah_compute,
                                              sp_autowah_destroy> {
public:
    // Keys under which the constructor registers the ramps in parameters.
    enum : AUParameterAddress { wahAddress = 0, mixAddress = 1, amplitudeAddress = 2 };

    AutoWahDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter wah_;
    RampedParameter mix_;
    RampedParameter amplitude_;
};

}  // namespace tessaly
