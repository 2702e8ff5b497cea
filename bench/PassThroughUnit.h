// deps: platform_engine
#pragma once
// The cheapest unit that still pulls: its input copied to its output, stereo at 44.1 kHz. The
// engine benchmarks chain it to measure the engine's own cost.
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/engine/Engine.h"

namespace enginebench {

inline platform::AVAudioFormat passThroughFormat() { return *platform::AVAudioFormat::standard(44100, 2); }

class PassThroughUnit : public platform::AUAudioUnit {
public:
    PassThroughUnit()
        : AUAudioUnit({platform::kAudioUnitType_Effect, platform::fourCharCode("pass"), platform::fourCharCode("Bnch"),
                       0, 0}) {
        using namespace platform;
        auto f = passThroughFormat();
        setInputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::input,
                                                               std::vector{std::make_shared<AUAudioUnitBus>(f)}));
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::output,
                                                                std::vector{std::make_shared<AUAudioUnitBus>(f)}));
    }
    platform::AUInternalRenderBlock internalRenderBlock() override {
        using namespace platform;
        return [](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                  AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock* pull) noexcept -> OSStatus {
            return pull ? (*pull)(flags, ts, frames, 0, out) : noErr;
        };
    }
};

// Attaches `source` and `length` pass-through units after it to `engine`, the last one connected
// to the output.
inline void attachPassThroughChain(platform::AVAudioEngine& engine, std::shared_ptr<platform::AVAudioNode> source,
                                   size_t length) {
    using namespace platform;
    std::shared_ptr<AVAudioNode> previous = std::move(source);
    engine.attach(previous);
    for (size_t i = 0; i < length; ++i) {
        auto node = std::make_shared<AVAudioUnit>(std::make_shared<PassThroughUnit>());
        engine.attach(node);
        engine.connect(previous, node, 0, 0, passThroughFormat());
        previous = node;
    }
    engine.connect(previous, engine.outputNode(), 0, 0, passThroughFormat());
}

}  // namespace enginebench
