#include "kernels/signal/AutoPannerDSP.h"

#include <algorithm>

namespace tessaly {

AutoPannerDSP::AutoPannerDSP() : SignalModuleDSPBase(1, true) {
    parameters[frequencyAddress] = &frequency_;
    parameters[depthAddress] = &depth_;
}

AutoPannerDSP::~AutoPannerDSP() {
    if (table_) sp_ftbl_destroy(&table_);
}

void AutoPannerDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    osc_.destroy();
    if (table_) sp_ftbl_destroy(&table_);
    sp_ftbl_create(context, &table_, storedWaveform_.size());
    std::copy(storedWaveform_.begin(), storedWaveform_.end(), table_->tbl);
    osc_.create(context, table_, 0.0f);
    panst_.create(context);
}

void AutoPannerDSP::deinit() {
    SignalModuleDSPBase::deinit();
    osc_.destroy();
    panst_.destroy();
    if (table_) sp_ftbl_destroy(&table_);
}

void AutoPannerDSP::setWavetable(const float* table, size_t length, int) {
    storedWaveform_.assign(table, table + length);
}

void AutoPannerDSP::process(FrameRange range) noexcept {
    const StereoBuffers io = stereoBuffers();
    const bool hasTable = table_->size > 0;
    if (!depth_.active() && depth_.current() == 0.0f && io.channels > 0 && range.count > 0) {
        // At depth 0 every frame's position is the centre: the oscillator runs on, the frames
        // pan in one run.
        // Only the last frame's reading is used: past a glide, the frames before it step the
        // phase in one skip (the same wrapped sum).
        float o = 0.5f;
        uint32_t i = 0;
        for (; i < range.count && frequency_.active(); ++i) {
            osc_->freq = frequency_.getAndStep();
            osc_->amp = 1.0f;
            o = 0.5f;
            sp_osc_compute(context, osc_.get(), nullptr, &o);
        }
        if (i < range.count) {
            osc_->freq = frequency_.getAndStep();
            osc_->amp = 1.0f;
            sp_osc_skip(osc_.get(), range.count - i - 1);
            o = 0.5f;
            sp_osc_compute(context, osc_.get(), nullptr, &o);
        }
        if (!hasTable) o = 0.5f;
        panst_->pan = static_cast<float>((2.0 * double(o) - 1.0) * double(depth_.current()));
        const uint32_t at = range.start;
        sp_panst_compute_block(context, panst_.get(), io.in0 + at, io.in1 + at, io.out0 + at,
                               io.out1 ? io.out1 + at : nullptr, range.count);
        return;
    }
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        osc_->freq = frequency_.getAndStep();
        osc_->amp = 1.0f;
        float o = 0.5f;
        sp_osc_compute(context, osc_.get(), nullptr, &o);
        if (!hasTable) o = 0.5f;
        panst_->pan = static_cast<float>((2.0 * double(o) - 1.0) * double(depth_.getAndStep()));
        io.compute(sp_panst_compute, context, panst_.get(), i);
    }
}

// The oscillator moves on as process moves it: frame by frame while a setting glides, then a
// whole run in one step.
void AutoPannerDSP::advanceSilence(AUAudioFrameCount frames) noexcept {
    uint32_t i = 0;
    for (float o = 0; i < frames && (frequency_.active() || depth_.active()); ++i) {
        osc_->freq = frequency_.getAndStep();
        osc_->amp = 1.0f;
        sp_osc_compute(context, osc_.get(), nullptr, &o);
        depth_.getAndStep();
    }
    if (i == frames) return;
    osc_->freq = frequency_.getAndStep();
    osc_->amp = 1.0f;
    sp_osc_skip(osc_.get(), frames - i);
}

}  // namespace tessaly
