#include "kernels/signal/ZitaReverbDSP.h"

#include "kernels/KernelChecks.h"

namespace tessaly {

ZitaReverbDSP::ZitaReverbDSP() : SignalModuleDSPBase(1, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void ZitaReverbDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    zita_.create(context);
    pendingReset_.clear();
}

void ZitaReverbDSP::deinit() {
    SignalModuleDSPBase::deinit();
    zita_.destroy();
}

void ZitaReverbDSP::reset() { pendingReset_.request(); }

void ZitaReverbDSP::process(FrameRange range) noexcept {
    if (!zita_) return;
    // Same rate as the initialisation, so the module keeps its memory.
    if (pendingReset_.take()) zita_.init(context);
    const StereoBuffers io = stereoBuffers();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        for (size_t a = 0; a < parameterCount; ++a) *zita_->args[a] = parameters_[a].getAndStep();
        io.compute(sp_zitarev_compute, context, zita_.get(), i);
    }
    // A sample that was not finite spreads through the whole network once it leaves the
    // predelay; the network is cleared then, so nothing of it stays.
    if (io.channels > 0 && !(allFinite(io.out0, range) && (!io.out1 || allFinite(io.out1, range))))
        zita_.init(context);
}

}  // namespace tessaly
