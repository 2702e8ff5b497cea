#pragma once
// Helpers for the node tests: a node over a plain source, a node's unit rendered alone with
// given input, and a probe kernel that records the MIDI its unit hands it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/Node.h"
#include "kernels/DSPBase.h"
#include "kernels/NodeProtocols.h"
#include "platform/engine/Engine.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/platform/engine/Formats.h"

namespace testsupport {

using namespace tessaly;

// A node without a kernel: a platform source node playing `signal` on every channel, by sample time.
class SignalNode final : public Node {
public:
    explicit SignalNode(std::vector<float> signal, double rate = 44100) : signal_(std::move(signal)) {
        source_ = std::make_shared<platform::AVAudioSourceNode>(
            stereo(rate), [this](bool*, const platform::AudioTimeStamp* ts, platform::AVAudioFrameCount frames,
                                 platform::AudioBufferList* out) -> platform::OSStatus {
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                    for (uint32_t i = 0; i < frames; ++i) {
                        const size_t k = size_t(ts->mSampleTime) + i;
                        static_cast<float*>(out->mBuffers[c].mData)[i] = k < signal_.size() ? signal_[k] : 0.0f;
                    }
                return platform::noErr;
            });
    }
    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return source_; }

private:
    std::vector<float> signal_;
    std::shared_ptr<platform::AVAudioSourceNode> source_;
};

// Gives a node's unit `channels` at `rate` on its first input and output bus.
inline void setFormats(const Node& node, uint32_t channels, double rate = 44100) {
    auto& unit = au(node);
    const auto format = *platform::AVAudioFormat::standard(rate, channels);
    unit.inputBusses()[0]->setFormat(format);
    unit.outputBusses()[0]->setFormat(format);
}

// Renders a node's unit alone (no engine) in blocks; channel c of the input is input[c] (the
// last one for channels beyond). `beforeBlock` runs before each block with the frames done.
struct UnitRender {
    explicit UnitRender(const Node& node) : driver(node.avAudioNode()->auAudioUnit()) {}
    UnitRender(const Node& node, std::vector<std::vector<float>> in) : UnitRender(node) { setInput(std::move(in)); }

    void setInput(std::vector<std::vector<float>> in) {
        input = std::move(in);
        driver.setSource([this](platform::NSInteger, int64_t time, platform::AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < b.format().channelCount(); ++c) {
                const auto& signal = input[std::min<size_t>(c, input.size() - 1)];
                for (uint32_t i = 0; i < b.frameLength(); ++i) {
                    const size_t k = size_t(time) + i;
                    b.floatChannelData()[c][i] = k < signal.size() ? signal[k] : 0.0f;
                }
            }
        });
    }

    // Appends `frames` of output, in blocks of `block`.
    bool render(size_t frames, uint32_t block = 512, const std::function<void(size_t)>& beforeBlock = {}) {
        const uint32_t channels = driver.output().format().channelCount();
        out.resize(channels);
        for (size_t done = 0; done < frames;) {
            if (beforeBlock) beforeBlock(done);
            const uint32_t n = uint32_t(std::min<size_t>(block, frames - done));
            if (driver.render(n) != platform::noErr) return false;
            for (uint32_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), driver.output().floatChannelData()[c],
                              driver.output().floatChannelData()[c] + n);
            done += n;
        }
        return true;
    }

    std::vector<std::vector<float>> input;
    platform::UnitRenderDriver driver;
    std::vector<std::vector<float>> out;
};

// Records the MIDI messages its unit hands it (registered as "tnmd"); renders silence.
class MIDIRecorderDSP final : public DSPBase {
public:
    MIDIRecorderDSP() : DSPBase(0, true) {}
    void process(FrameRange range) noexcept override {
        for (int c = 0; c < channelCount; ++c)
            std::fill_n(channel(outputBufferList, c) + range.start, range.count, 0.0f);
    }
    void handleMIDIEvent(const AUMIDIEvent& e) noexcept override {
        if (count < seen.size()) seen[count++] = {e.data[0], e.data[1], e.data[2]};
    }
    std::array<std::array<uint8_t, 3>, 16> seen{};
    size_t count = 0;
};

}  // namespace testsupport
