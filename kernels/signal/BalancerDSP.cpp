/*
 * Runs one bal module per channel on the signal and its comparator. init builds the records,
 * process feeds them and deinit frees them.
 */
#include "kernels/signal/BalancerDSP.h"

namespace tessaly {

// Makes room for a second input bus, the comparator; its entry stays null until a buffer list is
// set.
BalancerDSP::BalancerDSP() : SignalModuleDSPBase(1, true) { inputBufferLists.resize(2, nullptr); }

void BalancerDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    recordCount_ = channels > 0 ? channels : 0;
    records_ = std::make_unique<BalRecord[]>(size_t(recordCount_));
    for (int c = 0; c < recordCount_; ++c) records_[size_t(c)].create(context);
    pendingReset_.clear();
}

void BalancerDSP::deinit() {
    SignalModuleDSPBase::deinit();
    records_.reset();
    recordCount_ = 0;
}

void BalancerDSP::reset() noexcept {
    pendingReset_.request();
}

void BalancerDSP::process(FrameRange range) noexcept {
    if (pendingReset_.take())
        for (int c = 0; c < recordCount_; ++c) records_[size_t(c)].init(context);
    // The smaller count keeps the index inside records_; after deinit it is 0 and the loop does
    // nothing.
    const int channels = channelCount < recordCount_ ? channelCount : recordCount_;
    for (int c = 0; c < channels; ++c) {
        const float* signal = inputChannel(0, c);
        const float* comparator = inputChannel(1, c);
        float* out = outputChannel(c);
        sp_bal* record = records_[size_t(c)].get();
        for (uint32_t i = range.start; i < range.start + range.count; ++i) {
            // Local copies keep both inputs intact if out shares a buffer with them.
            const float s = signal[i];
            const float k = comparator[i];
            sp_bal_compute(context, record, &s, &k, &out[i]);
        }
    }
}

}  // namespace tessaly
