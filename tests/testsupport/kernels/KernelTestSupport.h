/*
 * Supplies two small kernels with predictable output, plus the buffers, timestamp, render loop and
 * parameter tree needed to drive kernels in tests. The kernels override the base class's
 * processing hooks and publish their ramps through its parameter slots, so a test can set values
 * by address and check them in the output. A kernel can be run directly over the buffer type here,
 * or inside an audio unit through the render helper, which feeds input and gathers output block by
 * block.
 */
#pragma once
// Test kernels and helpers for the kernel layer's tests.
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "kernels/DSPBase.h"
#include "kernels/Instantiation.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/Signals.h"

namespace testsupport {

using namespace tessaly;
using platform::AudioBufferList;
using platform::AVAudioPCMBuffer;

using testsupport::kPi;

// Records the ranges it is asked to process and writes the sounding value of parameter 0 into
// every output channel; parameter 1 is a second ramp that only advances.
class ProbeDSP : public DSPBase {
public:
    explicit ProbeDSP(int inputs = 0, bool inPlace = true) : DSPBase(inputs, inPlace) {
        parameters[0] = &value;
        parameters[1] = &other;
    }
    void process(FrameRange range) noexcept override {
        // Recording stops after 16 ranges, but rendering goes on, so a full log may have missed
        // later calls.
        if (rangeCount < ranges.size()) ranges[rangeCount++] = range;
        // Indices are positions in the whole output buffer: a range starting at 100 with 28 frames
        // fills 100 to 127.
        for (uint32_t i = range.start; i < range.start + range.count; ++i) {
            // Stepped once per frame, outside the channel loop, so all channels carry the same
            // value and the ramp's speed doesn't depend on the channel count.
            const float v = value.getAndStep();
            other.getAndStep();
            for (int c = 0; c < channelCount; ++c) channel(outputBufferList, c)[i] = v;
        }
    }
    void handleMIDIEvent(const AUMIDIEvent& e) noexcept override {
        // Three data bytes are copied whatever the event's length, so check `length` before
        // relying on the last ones.
        if (midiCount < midi.size()) midi[midiCount++] = {uint32_t(now), e.data[0], e.data[1], e.data[2], e.length};
    }
    RampedParameter value;
    RampedParameter other;
    std::array<FrameRange, 16> ranges{};
    size_t rangeCount = 0;
    struct Seen {
        uint32_t at;
        uint8_t status;
        uint8_t data1;
        uint8_t data2;
        uint16_t length;
    };
    std::array<Seen, 16> midi{};
    size_t midiCount = 0;
};

// Not in place: output = input × gain (parameter 0, starting at 1).
class ScaleDSP : public DSPBase {
public:
    ScaleDSP() : DSPBase(1, false), gain(1.0f) { parameters[0] = &gain; }
    void process(FrameRange range) noexcept override {
        for (uint32_t i = range.start; i < range.start + range.count; ++i) {
            // One step per frame, shared by all channels, keeps the gain equal across them.
            const float g = gain.getAndStep();
            for (int c = 0; c < channelCount; ++c)
                channel(outputBufferList, c)[i] = channel(inputBufferLists[0], c)[i] * g;
        }
    }
    RampedParameter gain;
};

// Owns non-interleaved buffers and a buffer list over them.
struct Buffers {
    Buffers(int channels, uint32_t frames, float fill = 0.0f)
        : data(size_t(channels), std::vector<float>(frames, fill)) {
        list.mNumberBuffers = uint32_t(channels);
        for (int c = 0; c < channels; ++c) {
            list.mBuffers[c].mNumberChannels = 1;
            list.mBuffers[c].mDataByteSize = frames * 4;
            // The list borrows the vectors' storage: resizing `data` can leave it dangling, and a
            // copied Buffers would still point at the original's samples.
            list.mBuffers[c].mData = data[size_t(c)].data();
        }
    }
    std::vector<std::vector<float>> data;
    AudioBufferList list;
};

inline AudioTimeStamp at(double sampleTime) {
    AudioTimeStamp ts;
    ts.mSampleTime = sampleTime;
    return ts;
}

// Renders a unit through the platform's driver, feeding every channel of bus 0 from `input`
// (a signal per channel, read at the driver's sample time).
struct Rendered {
    std::vector<std::vector<float>> out;
};

// `block` must be above zero or the loop never advances. With 3000 frames and blocks of 512, five
// full calls are followed by one of 440.
inline Rendered renderUnit(const std::shared_ptr<TessalyAU>& unit, const std::vector<std::vector<float>>& input,
                           size_t frames, uint32_t block = 512) {
    platform::UnitRenderDriver driver(unit);
    if (!input.empty())
        driver.setSource([&input](platform::NSInteger, int64_t time, AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < b.format().channelCount(); ++c) {
                // With fewer signals than channels, the last signal feeds the remaining channels.
                const auto& signal = input[std::min<size_t>(c, input.size() - 1)];
                for (uint32_t i = 0; i < b.frameLength(); ++i) {
                    const size_t k = size_t(time) + i;
                    b.floatChannelData()[c][i] = k < signal.size() ? signal[k] : 0.0f;
                }
            }
        });
    const uint32_t channels = unit->outputBusses()[0]->format().channelCount();
    Rendered r;
    r.out.assign(channels, {});
    for (size_t done = 0; done < frames;) {
        const uint32_t n = uint32_t(std::min<size_t>(block, frames - done));
        // A failed render returns what was gathered so far, so callers may get fewer frames than
        // they asked for.
        if (driver.render(n) != platform::noErr) return r;
        for (uint32_t c = 0; c < channels; ++c)
            r.out[c].insert(r.out[c].end(), driver.output().floatChannelData()[c],
                            driver.output().floatChannelData()[c] + n);
        done += n;
    }
    return r;
}

// Children keep the order of `params`; each pair's second string serves only to look up the
// address.
inline std::shared_ptr<AUParameterTree> treeFor(const std::vector<std::pair<std::string, std::string>>& params) {
    std::vector<std::shared_ptr<platform::AUParameterNode>> children;
    for (const auto& [identifier, registeredName] : params)
        children.push_back(AUParameterExt::parameterWithIdentifier(
            identifier, identifier, tyGetParameterAddress(registeredName.c_str()), -100000, 100000,
            platform::kAudioUnitParameterUnit_Generic, 0xC2000000u));
    return AUParameterTreeExt::treeWithChildren(children);
}

}  // namespace testsupport
