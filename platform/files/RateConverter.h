#pragma once
// Streaming sample-rate conversion of interleaved frames over libsamplerate.
#include <samplerate.h>

#include <cstdint>
#include <vector>

namespace platform {

// Streams frames through libsamplerate, keeping the input it has not consumed yet.
class RateConverter {
public:
    RateConverter(double ratio, uint32_t channels) : ratio_(ratio), channels_(channels) {
        int error = 0;
        state_ = src_new(SRC_SINC_MEDIUM_QUALITY, int(channels), &error);
    }
    ~RateConverter() {
        if (state_) src_delete(state_);
    }
    bool valid() const { return state_ != nullptr; }
    void push(const double* in, int64_t frames) {
        size_t old = input_.size();
        input_.resize(old + size_t(frames) * channels_);
        for (size_t i = 0; i < size_t(frames) * channels_; ++i) input_[old + i] = float(in[i]);
    }
    size_t pending() const { return input_.size() / channels_; }
    // Produces at most `frames` output frames; 0 means more input is needed (or all is flushed at the end).
    int64_t pull(double* out, int64_t frames, bool endOfInput) {
        if (done_) return 0;
        output_.resize(size_t(frames) * channels_);
        SRC_DATA data{};
        data.data_in = input_.data();
        data.input_frames = long(pending());
        data.data_out = output_.data();
        data.output_frames = long(frames);
        data.end_of_input = endOfInput ? 1 : 0;
        data.src_ratio = ratio_;
        if (src_process(state_, &data) != 0) return -1;
        input_.erase(input_.begin(), input_.begin() + size_t(data.input_frames_used) * channels_);
        for (size_t i = 0; i < size_t(data.output_frames_gen) * channels_; ++i) out[i] = output_[i];
        if (endOfInput && data.output_frames_gen == 0 && pending() == 0) done_ = true;
        return data.output_frames_gen;
    }
    void reset() {
        src_reset(state_);
        input_.clear();
        done_ = false;
    }

private:
    SRC_STATE* state_ = nullptr;
    double ratio_;
    uint32_t channels_;
    std::vector<float> input_, output_;
    bool done_ = false;
};

}  // namespace platform
