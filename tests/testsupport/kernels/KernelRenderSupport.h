#pragma once
// Drives one kernel directly (no audio unit): init at a rate and channel count, then render calls
// of a given block size over input signals, collecting the output channels.
#include <algorithm>
#include <vector>

#include "kernels/DSPBase.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

namespace testsupport {

class KernelHarness {
public:
    static constexpr uint32_t kMaxFrames = 4096;

    explicit KernelHarness(DSPBase& kernel, int channels = 2, double rate = 44100)
        : kernel_(kernel), channels_(channels), input_(channels, kMaxFrames), output_(channels, kMaxFrames) {
        kernel_.init(channels, rate);
        wire();
    }
    ~KernelHarness() {
        if (kernel_.isInitialized) kernel_.deinit();
    }

    // Points the kernel at the harness's buffers again (after a deinit and init of the test's own).
    void wire() {
        for (auto& list : kernel_.inputBufferLists) list = &input_.list;
        kernel_.outputBufferList = &output_.list;
    }

    // Renders `frames` frames in calls of `block`; input channel c reads input[min(c, size - 1)]
    // (zeros past its end, silence when there is none). Counts allocations made while rendering.
    std::vector<std::vector<float>> render(const std::vector<std::vector<float>>& input, size_t frames,
                                           uint32_t block = 512) {
        std::vector<std::vector<float>> out{size_t(channels_)};
        for (size_t done = 0; done < frames;) {
            const uint32_t n = uint32_t(std::min<size_t>({block, frames - done, kMaxFrames}));
            for (int c = 0; c < channels_; ++c) {
                float* in = input_.data[size_t(c)].data();
                for (uint32_t i = 0; i < n; ++i) {
                    const std::vector<float>* signal =
                        input.empty() ? nullptr : &input[std::min<size_t>(size_t(c), input.size() - 1)];
                    in[i] = signal && done + i < signal->size() ? (*signal)[done + i] : 0.0f;
                }
            }
            const AudioTimeStamp ts = at(double(time_));
            testsupport::resetCountedAllocations();
            {
                testsupport::CountAllocationsScope scope;
                kernel_.processWithEvents(&ts, n, events_);
            }
            allocations_ += testsupport::countedAllocations();
            events_ = nullptr;
            for (int c = 0; c < channels_; ++c)
                out[size_t(c)].insert(out[size_t(c)].end(), output_.data[size_t(c)].begin(),
                                      output_.data[size_t(c)].begin() + n);
            time_ += n;
            done += n;
        }
        return out;
    }
    // Generators: no input.
    std::vector<std::vector<float>> generate(size_t frames, uint32_t block = 512) {
        return render(std::vector<std::vector<float>>{}, frames, block);
    }
    // One channel of a generator's output.
    std::vector<float> tone(size_t frames, uint32_t block = 512) { return generate(frames, block)[0]; }

    // Lets `frames` of silence pass unrendered, as a sleeping graph does.
    void skip(uint32_t frames) {
        kernel_.skipSilence(time_, frames);
        time_ += frames;
    }
    // Events for the next render call only (sample times on the harness's timeline).
    void setEvents(const AURenderEvent* events) { events_ = events; }
    int64_t time() const { return time_; }
    size_t allocations() const { return allocations_; }

private:
    DSPBase& kernel_;
    int channels_;
    Buffers input_;
    Buffers output_;
    int64_t time_ = 0;
    const AURenderEvent* events_ = nullptr;
    size_t allocations_ = 0;
};

// A single cycle of sin(2π h i / n) (h harmonics per table), scaled.
inline std::vector<float> sineTable(size_t n = 4096, int harmonic = 1, float scale = 1.0f) {
    std::vector<float> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = scale * float(std::sin(2 * kPi * double(harmonic) * double(i) / double(n)));
    return t;
}

// Sets every parameter in address order before the kernel is initialised (no glide).
inline void setParameters(DSPBase& kernel, std::initializer_list<float> values) {
    AUParameterAddress address = 0;
    for (float v : values) kernel.setParameter(address++, v, true);
}

}  // namespace testsupport

namespace testsupport {

// Decay time to -60 dB from the energy decay curve of an impulse response (backward integration),
// fitted between two levels below its start.
inline double rt60(const std::vector<float>& ir, double rate, double fromDb = -5, double toDb = -25) {
    std::vector<double> edc(ir.size() + 1, 0.0);
    for (size_t i = ir.size(); i-- > 0;) edc[i] = edc[i + 1] + double(ir[i]) * ir[i];
    const double total = edc[0];
    double from = -1, to = -1;
    for (size_t i = 0; i < ir.size(); ++i) {
        const double db = 10 * std::log10(std::max(edc[i] / total, 1e-30));
        if (from < 0 && db <= fromDb) from = double(i);
        if (to < 0 && db <= toDb) {
            to = double(i);
            break;
        }
    }
    if (from < 0 || to <= from) return 0;
    return 60.0 * (to - from) / rate / (fromDb - toDb);
}

}  // namespace testsupport

namespace testsupport {

// A generator unit by code, its parameters set in address order before render resources exist.
inline std::shared_ptr<TessalyAU> generatorUnit(const char* code, std::initializer_list<float> values) {
    auto unit = instantiateAudioUnit(KernelUnitForm::generator, code);
    AUParameterAddress address = 0;
    for (float v : values) unit->dsp()->setParameter(address++, v, false);
    return unit;
}

// Channel 0 of a unit rendered through its render block.
inline std::vector<float> unitTone(const std::shared_ptr<TessalyAU>& unit, size_t frames) {
    return renderUnit(unit, {}, frames).out[0];
}

}  // namespace testsupport
