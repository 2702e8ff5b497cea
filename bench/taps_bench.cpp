// deps: files platform_engine
// What level taps cost while nothing sounds: an engine on the clock-paced null device (48 kHz)
// renders four silent sources, each with an amplitude tap of 1024 frames as the instrument's
// meters use them, while this thread runs the main queue; the process's processor time per second
// against the same engine without the taps in the same iteration ("x_no_taps" = with / without;
// "cpu_percent" = with taps, as a share of one core).
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <vector>

#include "engine/Node.h"
#include "files/AmplitudeTap.h"
#include "platform/audio/ChannelView.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/Dispatch.h"

using namespace platform;

namespace {

class Wrapped : public tessaly::Node {
public:
    explicit Wrapped(std::shared_ptr<AVAudioNode> node) : node_(std::move(node)) {}
    std::vector<std::shared_ptr<tessaly::Node>> connections() const override { return {}; }
    std::shared_ptr<AVAudioNode> avAudioNode() const override { return node_; }

private:
    std::shared_ptr<AVAudioNode> node_;
};

double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor seconds the process spends over `seconds` of running the main queue.
double runFor(double seconds) {
    const double before = processSeconds();
    DispatchQueue::main().asyncAfter(seconds, [] { DispatchQueue::main().stop(); });
    DispatchQueue::main().run();
    return processSeconds() - before;
}

void BM_IdleLevelTaps(benchmark::State& state) {
    setAudioDeviceFactory([] { return makeNullAudioDevice(); });
    const auto format = *AVAudioFormat::standard(48000, 2);
    auto engine = AVAudioEngine::make();
    std::vector<std::shared_ptr<tessaly::Node>> sources;
    for (int i = 0; i < 4; ++i) {
        auto source = std::make_shared<AVAudioSourceNode>(
            format, [](bool* silence, const AudioTimeStamp*, AVAudioFrameCount frames, AudioBufferList* out) -> OSStatus {
                ChannelView(out).clear(frames);
                *silence = true;
                return noErr;
            });
        engine->attach(source);
        engine->connect(source, engine->mainMixerNode(), format);
        sources.push_back(std::make_shared<Wrapped>(source));
    }
    engine->start();
    double with = 0, without = 0;
    for (auto _ : state) {
        without += runFor(1.0);
        std::vector<std::shared_ptr<tessaly::AmplitudeTap>> taps;
        for (const auto& source : sources) {
            taps.push_back(std::make_shared<tessaly::AmplitudeTap>(source, 1024, tessaly::StereoMode::center,
                                                                   tessaly::AnalysisMode::peak, [](float) {}));
            taps.back()->start();
        }
        with += runFor(1.0);
        for (const auto& tap : taps) tap->stop();
    }
    engine->stop();
    setAudioDeviceFactory({});
    state.counters["cpu_percent"] = 100 * with / double(state.iterations());
    state.counters["cpu_percent_without"] = 100 * without / double(state.iterations());
    state.counters["x_no_taps"] = without > 0 ? with / without : 0;
}
BENCHMARK(BM_IdleLevelTaps)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
