// deps: auv3 tessaly_test_support_auv3
// The conductor unit's render overhead (host events, slicing, manual rendering of the inner
// engine) for an empty conductor, against a direct manual render of the same inner graph timed
// in the same iterations. "x_direct" = unit / direct.
#include <benchmark/benchmark.h>

#include <chrono>

#include "auv3/ConductorAudioUnit.h"
#include "engine/Mixer.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/auv3/QuietConductor.h"

using namespace tessaly;

namespace {

// An empty mixer and no parameters: what the unit adds is all there is to time.
class EmptyConductor : public testsupport::QuietConductor, public AUV3SynthConductor {
public:
    EmptyConductor() { engine_.setOutput(std::make_shared<Mixer>()); }
    AudioEngine& engine() override { return engine_; }
    void start() override { engine_.start(); }
    void stop() override { engine_.stop(); }

private:
    AudioEngine engine_;
};

void BM_ConductorUnitOverhead(benchmark::State& state) {
    const auto frames = uint32_t(state.range(0));
    const platform::AudioComponentDescription description{platform::kAudioUnitType_MusicDevice,
                                                          platform::fourCharCode("empt"),
                                                          platform::fourCharCode("Bnch"), 0, 0};
    auto unit = std::make_shared<TY5_AUv3_Instrument_AudioUnit>(description, 0, std::make_shared<EmptyConductor>());
    platform::UnitRenderDriver driver(unit);
    auto midi = unit->scheduleMIDIEventBlock();
    const uint8_t note[3] = {0x90, 60, 100};

    // The same inner graph, rendered directly.
    EmptyConductor direct;
    const auto format = Settings::audioFormat();
    direct.engine().avEngine->enableManualRenderingMode(platform::AVAudioEngineManualRenderingMode::offline, format,
                                                        TY5_AUv3_Conductor_Base::kMaximumManualRenderingFrames);
    direct.engine().rebuildGraph();
    direct.start();
    auto block = direct.engine().avEngine->manualRenderingBlock();
    auto buffer = platform::AVAudioPCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);

    using clock = std::chrono::steady_clock;
    std::chrono::nanoseconds unitTime{0}, directTime{0};
    constexpr int kBatch = 256;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < kBatch; ++i) {
            midi(driver.sampleTime() + 3, 0, 3, note);  // one host event per call
            if (driver.render(frames) != platform::noErr) {
                state.SkipWithError("the unit's render failed");
                return;
            }
        }
        auto t1 = clock::now();
        for (int i = 0; i < kBatch; ++i) {
            platform::OSStatus error = 0;
            if (block(frames, buffer->mutableAudioBufferList(), &error) !=
                platform::AVAudioEngineManualRenderingStatus::success) {
                state.SkipWithError("the direct render failed");
                return;
            }
        }
        auto t2 = clock::now();
        unitTime += t1 - t0;
        directTime += t2 - t1;
    }
    const double calls = double(state.iterations()) * kBatch;
    state.counters["unit_ns"] = double(unitTime.count()) / calls;
    state.counters["direct_ns"] = double(directTime.count()) / calls;
    state.counters["x_direct"] =
        directTime.count() > 0 ? double(unitTime.count()) / double(directTime.count()) : 0.0;
}
BENCHMARK(BM_ConductorUnitOverhead)->Arg(64)->Arg(256)->ArgName("frames")->MinTime(0.2);

}  // namespace
BENCHMARK_MAIN();
