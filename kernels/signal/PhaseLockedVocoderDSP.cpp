/*
 * Plays a stored sound through a mincer module that is kept together with its table in one Engine.
 * init() and setWavetable() build an Engine from sound_ and publish it; process() acquires the
 * current one, steps three parameters per frame, computes channel 0 and copies it to the others. A
 * reset is only a request, and it stays pending until a process() call finds an Engine to clear.
 */
#include "kernels/signal/PhaseLockedVocoderDSP.h"

#include <algorithm>

#include "kernels/KernelChecks.h"

namespace tessaly {

PhaseLockedVocoderDSP::Engine::~Engine() {
    // The mincer was created on this table, so it goes first, while the table still exists.
    mincer.destroy();
    sp_ftbl_destroy(&table);
}

PhaseLockedVocoderDSP::PhaseLockedVocoderDSP() : SignalModuleDSPBase(1, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
    // A generator: bypassed it is silent rather than passing the host's buffer on.
    readsInput = false;
}

std::unique_ptr<PhaseLockedVocoderDSP::Engine> PhaseLockedVocoderDSP::makeEngine() {
    auto engine = std::make_unique<Engine>();
    sp_ftbl_create(context, &engine->table, sound_.size());
    std::copy(sound_.begin(), sound_.end(), engine->table->tbl);
    engine->mincer.create(context, engine->table, kWindowSize);
    return engine;
}

void PhaseLockedVocoderDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    // An old request would only clear a vocoder that has just been built.
    pendingReset_.clear();
    engines_.clear();
    engines_.publish(makeEngine());
}

void PhaseLockedVocoderDSP::deinit() {
    SignalModuleDSPBase::deinit();
    engines_.clear();
}

void PhaseLockedVocoderDSP::reset() { pendingReset_.request(); }

void PhaseLockedVocoderDSP::setWavetable(const float* table, size_t length, int) {
    sound_ = finiteCopy(table, length);
    // Without a context nothing can be built yet: the copy waits in sound_ and init() builds from
    // it.
    if (context) engines_.publish(makeEngine());
}

void PhaseLockedVocoderDSP::process(FrameRange range) noexcept {
    Engine* engine = engines_.acquire();
    if (channelCount < 1) return;
    float* out = outputChannel(0);
    if (!engine) {
        std::fill_n(out + range.start, range.count, 0.0f);
        cloneFirstChannel(range);
        return;
    }
    sp_mincer* m = engine->mincer.get();
    if (pendingReset_.take()) sp_mincer_clear(m);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        m->time = parameters_[positionAddress].getAndStep();
        m->amp = parameters_[amplitudeAddress].getAndStep();
        m->pitch = parameters_[pitchRatioAddress].getAndStep();
        sp_mincer_compute(context, m, nullptr, &out[i]);
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
