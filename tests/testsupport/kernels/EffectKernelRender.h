#pragma once
// Rendering the filter, dynamics and distortion kernels through their audio units in tests.
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "kernels/Instantiation.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/Signals.h"

namespace testsupport {

using namespace tessaly;
using testsupport::renderUnit;

// An effect unit for `code` at `rate` with `channels` output channels, its parameters set in
// address order before allocation (so they hold from the first frame, without a glide).
inline std::shared_ptr<TessalyAU> effectUnit(const char* code, const std::vector<float>& parameters,
                                             double rate = 44100, uint32_t channels = 2) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, code);
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, channels));
    AUParameterAddress address = 0;
    for (float value : parameters) unit->dsp()->setParameter(address++, value, false);
    return unit;
}

// Channel 0's output for `x` on every input channel.
inline std::vector<float> render(const char* code, const std::vector<float>& parameters, const std::vector<float>& x,
                                 double rate = 44100) {
    return renderUnit(effectUnit(code, parameters, rate), {x}, x.size()).out[0];
}

// Steady-state gain in dB of a sine at `hz` (the second half of `frames` frames).
inline double sineGainDb(const char* code, const std::vector<float>& parameters, double hz, double rate = 44100,
                         size_t frames = 32768) {
    const auto x = testsupport::sine(frames, hz, rate, 0.25f);
    const auto y = render(code, parameters, x, rate);
    return testsupport::toDecibels(testsupport::rms(y.data() + frames / 2, frames / 2) /
                                   testsupport::rms(x.data() + frames / 2, frames / 2));
}

// A noise burst followed by silence: exercises the recursion and its decaying tail.
inline std::vector<float> burstAndTail(size_t burst = 1500, size_t total = 3000, unsigned seed = 11,
                                       float amplitude = 0.8f) {
    auto x = testsupport::noise(burst, seed, amplitude);
    x.resize(total, 0.0f);
    return x;
}

// Renders a stereo burst (different signals on the two channels) and compares each channel with
// `reference` evaluated on that channel's input alone, to 1e-6.
template <typename Reference>
void expectMatchesReference(const char* code, const std::vector<float>& parameters, Reference reference,
                            double rate = 44100, const char* label = "") {
    const auto left = burstAndTail(1500, 3000, 11);
    const auto right = burstAndTail(1500, 3000, 12, 0.5f);
    const auto r = renderUnit(effectUnit(code, parameters, rate), {left, right}, left.size());
    const std::vector<float> expected[2] = {reference(left), reference(right)};
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(r.out[size_t(c)][i])) << code << " " << label << " channel " << c << " at " << i;
            ASSERT_NEAR(r.out[size_t(c)][i], expected[c][i], 1e-6)
                << code << " " << label << " channel " << c << " at " << i;
        }
}

}  // namespace testsupport
