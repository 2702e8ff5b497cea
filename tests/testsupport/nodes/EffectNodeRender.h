#pragma once
// Effect nodes rendered offline through the engine: a source node that plays a function of
// channel and frame in the engine's format, the rendered channels, and the engine fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/NodeParameter.h"
#include "engine/Settings.h"
#include "kernels/NodeProtocols.h"
#include "platform/dsp/Constants.h"
#include "platform/engine/Engine.h"
#include "tests/testsupport/engine/EngineFixture.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

namespace testsupport {

using namespace tessaly;
using Channels = std::vector<std::vector<float>>;
using Signal = std::function<float(uint32_t channel, uint64_t frame)>;

// A generator node over a source block in the engine's current format.
class FunctionSourceNode final : public Node {
public:
    explicit FunctionSourceNode(Signal signal)
        : node_(std::make_shared<platform::AVAudioSourceNode>(
              Settings::audioFormat(),
              [signal = std::move(signal), frame = uint64_t(0)](bool*, const platform::AudioTimeStamp*,
                                                                 platform::AVAudioFrameCount frames,
                                                                 platform::AudioBufferList* out) mutable {
                  for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                      for (uint32_t i = 0; i < frames; ++i)
                          static_cast<float*>(out->mBuffers[c].mData)[i] = signal(c, frame + i);
                  frame += frames;
                  return platform::noErr;
              })) {}
    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return node_; }

private:
    std::shared_ptr<platform::AVAudioNode> node_;
};

inline std::shared_ptr<Node> source(Signal signal) { return std::make_shared<FunctionSourceNode>(std::move(signal)); }

inline std::shared_ptr<Node> sine(double frequency, float amplitude = 0.5f) {
    const double rate = Settings::audioFormat().sampleRate();
    return source([=](uint32_t, uint64_t n) {
        return float(amplitude * std::sin(platform::dsp::kTwoPi * frequency * double(n) / rate));
    });
}

inline std::shared_ptr<Node> constant(float value) {
    return source([=](uint32_t, uint64_t) { return value; });
}

// Renders `seconds` of `output` offline; empty when the engine refused.
inline Channels render(const std::shared_ptr<Node>& output, double seconds) {
    AudioEngine engine;
    engine.setOutput(output);
    Channels channels;
    if (!engine.startTest(seconds)) return channels;
    auto buffer = engine.render(seconds);
    if (!buffer) return channels;
    for (uint32_t c = 0; c < buffer->format().channelCount(); ++c)
        channels.emplace_back(buffer->floatChannelData()[c], buffer->floatChannelData()[c] + buffer->frameLength());
    return channels;
}

// Offline rendering call by call, so a test can act on the node between calls, the engine started
// as its own tests start it. The output buffer is made once: a call renders into it without allocating.
class LiveRender {
public:
    LiveRender(const std::shared_ptr<Node>& output, double totalSeconds)
        : offline_(engine_.maximumFrameCount, Settings::audioFormat(), engine_.avEngine) {
        engine_.setOutput(output);
        offline_.begin([&] { ready_ = engine_.startTest(totalSeconds) != nullptr; });
    }
    bool ready() const { return ready_; }
    // Renders `frames` (at most the engine's slice).
    bool render(uint32_t frames) { return offline_.render(frames) == platform::AVAudioEngineManualRenderingStatus::success; }
    const platform::AVAudioPCMBuffer& buffer() const { return *offline_.buffer; }
    // Copies the last call's frames of every channel to the end of `into`.
    void append(Channels& into) const {
        into.resize(offline_.buffer->format().channelCount());
        for (uint32_t c = 0; c < into.size(); ++c)
            into[c].insert(into[c].end(), offline_.buffer->floatChannelData()[c],
                           offline_.buffer->floatChannelData()[c] + offline_.buffer->frameLength());
    }

private:
    AudioEngine engine_;
    testsupport::OfflineEngine offline_;
    bool ready_ = false;
};

// Makes a node of type T over an input, with the given constructor arguments after it.
using Make = std::function<std::shared_ptr<Node>(std::shared_ptr<Node>)>;

template <typename T, typename... A>
Make make(A... args) {
    return [=](std::shared_ptr<Node> in) -> std::shared_ptr<Node> { return std::make_shared<T>(std::move(in), args...); };
}

// RMS level in dB of x[from ...].
inline double levelDb(const std::vector<float>& x, size_t from = 0) {
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return 10 * std::log10(std::max(sum / double(std::max<size_t>(x.size() - from, 1)), 1e-30));
}

inline bool allFinite(const Channels& channels) {
    for (const auto& c : channels)
        for (float v : c)
            if (!std::isfinite(v)) return false;
    return true;
}

// Unit shorthands for the parameter tables.
inline constexpr auto Hz = platform::kAudioUnitParameterUnit_Hertz;
inline constexpr auto pct = platform::kAudioUnitParameterUnit_Percent;
inline constexpr auto sec = platform::kAudioUnitParameterUnit_Seconds;
inline constexpr auto gen = platform::kAudioUnitParameterUnit_Generic;
inline constexpr auto semitones = platform::kAudioUnitParameterUnit_RelativeSemiTones;

// One expected row of a node's parameter table.
struct EffectParameterRow {
    const NodeParameterDef& (*definition)();
    const char* identifier;
    const char* name;
    const char* registeredName;
    AUValue defaultValue;
    AUValue minimum;
    AUValue maximum;
    platform::AudioUnitParameterUnit unit;
};

// Checks a node made with its defaults against its table: the unit (type "aumf", subtype `code`),
// its connections, every definition (static and the node's own), the unit's parameter tree and
// the values read back. `withArguments` is the same node made with one distinct in-range value
// per parameter, in definition order, which must read back in that order.
void expectParameterTable(const std::string& code, const std::vector<EffectParameterRow>& table,
                          const std::function<std::shared_ptr<Node>(std::shared_ptr<Node>)>& withDefaults,
                          const std::function<std::shared_ptr<Node>(std::shared_ptr<Node>, const std::vector<AUValue>&)>&
                              withArguments);

// Makes node type T from an input and one value per parameter.
template <typename T, size_t... I>
std::shared_ptr<Node> makeWith(std::shared_ptr<Node> input, const std::vector<AUValue>& values,
                               std::index_sequence<I...>) {
    return std::make_shared<T>(std::move(input), values.at(I)...);
}

template <typename T, size_t N>
void expectParameterTableOf(const std::string& code, const std::vector<EffectParameterRow>& table) {
    SCOPED_TRACE(code);
    ASSERT_EQ(table.size(), N);
    expectParameterTable(
        code, table, [](std::shared_ptr<Node> in) -> std::shared_ptr<Node> { return std::make_shared<T>(std::move(in)); },
        [](std::shared_ptr<Node> in, const std::vector<AUValue>& v) {
            return makeWith<T>(std::move(in), v, std::make_index_sequence<N>());
        });
}

// For each parameter at each end of its range (the others at their defaults), and for all at
// their lower and all at their upper ends, the node renders a loud noisy sine finite and below
// `ceiling`. Then non-finite input (NaN, then infinities) leaves no trace once it stops: the
// node's output is finite again 0.1 s later.
void expectFiniteAtRangeEndsAndAfterNonFiniteInput(
    const std::function<std::shared_ptr<Node>(std::shared_ptr<Node>)>& make, float ceiling = 1e6f);

// In a one-channel format the node processes its channel as the left one of stereo (at 44.1 kHz,
// over a new `input` each time) and touches nothing else. Leaves the engine in stereo.
inline void expectMonoAsTheLeftOfStereo(const Make& makeNode,
                                         const std::function<std::shared_ptr<Node>()>& input = [] { return sine(440); }) {
    Settings::setAudioFormat(*platform::AVAudioFormat::standard(44100, 2));
    const auto stereo = render(makeNode(input()), 0.1);
    Settings::setAudioFormat(*platform::AVAudioFormat::standard(44100, 1));
    const auto mono = render(makeNode(input()), 0.1);
    Settings::setAudioFormat(*platform::AVAudioFormat::standard(44100, 2));
    ASSERT_EQ(stereo.size(), 2u);
    ASSERT_EQ(mono.size(), 1u);
    ASSERT_EQ(mono[0].size(), stereo[0].size());
    for (size_t i = 0; i < mono[0].size(); ++i) ASSERT_EQ(mono[0][i], stereo[0][i]) << i;
}

class EffectNodeTest : public testsupport::EngineFixture {};

}  // namespace testsupport
