// deps: platform_units
// The audio-unit layer's costs: (a) events per second through a unit's scheduling queue with four
// producer threads and a rendering consumer; (b) the render block of a pass-through unit next to a
// plain copy of the same data timed in the same iterations ("x_copy" = block / copy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/ChannelView.h"
#include "platform/dsp/Constants.h"
#include "platform/units/AudioUnit.h"

using namespace platform;

namespace {

constexpr uint32_t kChannels = 2;

// Copies its input to its output and counts the events it is handed.
class PassThroughUnit : public AUAudioUnit {
public:
    PassThroughUnit()
        : AUAudioUnit({kAudioUnitType_MusicEffect, fourCharCode("pass"), fourCharCode("Bnch"), 0, 0}) {
        auto format = *AVAudioFormat::standard(48000, kChannels);
        setInputBusArray(std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusType::input, std::vector{std::make_shared<AUAudioUnitBus>(format)}));
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusType::output, std::vector{std::make_shared<AUAudioUnitBus>(format)}));
        auto gain = AUParameterTree::createParameter("gain", "Gain", 0, 0, 1, kAudioUnitParameterUnit_LinearGain);
        setParameterTree(AUParameterTree::createTree({gain}));
    }

    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock* pull) -> OSStatus {
            size_t n = 0;
            for (const AURenderEvent* e = events; e; e = e->head.next) ++n;
            if (n) eventsSeen.fetch_add(n, std::memory_order_relaxed);
            if (pull) return (*pull)(flags, ts, frames, 0, out);
            return noErr;
        };
    }

    std::atomic<size_t> eventsSeen{0};
};

// Output buffers, a source of the same size and a pull block that copies the source in.
struct Rig {
    explicit Rig(AUAudioFrameCount frames) : frames(frames) {
        unit->allocateRenderResources();
        block = unit->renderBlock();
        output = AVAudioPCMBuffer::make(*AVAudioFormat::standard(48000, kChannels), dsp::kMaximumFramesToRender);
        output->setFrameLength(frames);
        for (uint32_t c = 0; c < kChannels; ++c) {
            source[c].resize(dsp::kMaximumFramesToRender);
            for (size_t i = 0; i < source[c].size(); ++i) source[c][i] = float(i % 97) * 0.01f - 0.4f;
        }
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount count, NSInteger,
                      AudioBufferList* into) -> OSStatus {
            for (uint32_t c = 0; c < into->mNumberBuffers && c < kChannels; ++c)
                std::memcpy(ChannelView{into}[c], source[c].data(), count * sizeof(float));
            return noErr;
        };
    }
    ~Rig() { unit->deallocateRenderResources(); }

    OSStatus render() {
        AudioTimeStamp ts;
        ts.mSampleTime = double(sampleTime);
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        OSStatus status = block(&flags, &ts, frames, 0, output->mutableAudioBufferList(), &pull);
        sampleTime += frames;
        return status;
    }

    std::shared_ptr<PassThroughUnit> unit = std::make_shared<PassThroughUnit>();
    AUAudioFrameCount frames;
    AURenderBlock block;
    AURenderPullInputBlock pull;
    std::shared_ptr<AVAudioPCMBuffer> output;
    std::vector<float> source[kChannels];
    std::vector<float> copyTarget[kChannels] = {std::vector<float>(dsp::kMaximumFramesToRender),
                                                std::vector<float>(dsp::kMaximumFramesToRender)};
    int64_t sampleTime = 0;
};

// (a) Four producers schedule parameter and MIDI events (two of each per round) while the consumer
// renders 64-frame calls; a producer that finds the queue full yields and tries the next event.
void BM_SchedulingQueueThroughput(benchmark::State& state) {
    constexpr int kProducers = 4;
    constexpr size_t kPerProducer = 50000;
    Rig rig(64);
    auto params = rig.unit->scheduleParameterBlock();
    auto midi = rig.unit->scheduleMIDIEventBlock();
    size_t delivered = 0, rejected = 0;
    double renderCalls = 0;
    for (auto _ : state) {
        const size_t seenBefore = rig.unit->eventsSeen.load();
        const size_t droppedBefore = rig.unit->droppedEventCount();
        std::atomic<int> running{kProducers};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&, p] {
                const uint8_t note[3] = {uint8_t(0x90 | p), 60, 100};
                size_t lastDropped = rig.unit->droppedEventCount();
                for (size_t i = 0; i < kPerProducer; ++i) {
                    const AUEventSampleTime when = AUEventSampleTimeImmediate + AUEventSampleTime((i * 7 + p) % 64);
                    if (i % 2)
                        midi(when, 0, 3, note);
                    else
                        params(when, 0, 0, float(i % 100) * 0.01f);
                    if (size_t dropped = rig.unit->droppedEventCount(); dropped != lastDropped) {
                        lastDropped = dropped;
                        std::this_thread::yield();
                    }
                }
                running.fetch_sub(1, std::memory_order_release);
            });
        std::thread consumer([&] {
            // Keeps rendering until the producers are done and one last call has drained the queue.
            while (running.load(std::memory_order_acquire) > 0) {
                rig.render();
                renderCalls += 1;
            }
            rig.render();
            renderCalls += 1;
        });
        for (auto& t : producers) t.join();
        consumer.join();
        delivered += rig.unit->eventsSeen.load() - seenBefore;
        rejected += rig.unit->droppedEventCount() - droppedBefore;
    }
    state.SetItemsProcessed(int64_t(delivered));
    const double offered = double(state.iterations()) * kProducers * kPerProducer;
    state.counters["delivered_per_s"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
    state.counters["rejected_fraction"] = offered > 0 ? double(rejected) / offered : 0.0;
    state.counters["events_per_render"] = renderCalls > 0 ? double(delivered) / renderCalls : 0.0;
}
BENCHMARK(BM_SchedulingQueueThroughput)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// (b) One render call of the pass-through unit (checks, event take, observers, the unit's pull and
// copy) against copying the same frames directly.
void BM_RenderBlockOverhead(benchmark::State& state) {
    const auto frames = AUAudioFrameCount(state.range(0));
    Rig rig(frames);
    using clock = std::chrono::steady_clock;
    std::chrono::nanoseconds blockTime{0}, copyTime{0};
    // Batches keep the clock reads small against a 64-frame copy.
    constexpr int kBatch = 32;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int k = 0; k < kBatch; ++k) {
            benchmark::DoNotOptimize(rig.render());
            benchmark::ClobberMemory();
        }
        auto t1 = clock::now();
        for (int k = 0; k < kBatch; ++k) {
            for (uint32_t c = 0; c < kChannels; ++c)
                std::copy_n(rig.source[c].data(), frames, rig.copyTarget[c].data());
            benchmark::ClobberMemory();
        }
        auto t2 = clock::now();
        blockTime += t1 - t0;
        copyTime += t2 - t1;
        benchmark::DoNotOptimize(rig.copyTarget[0].data());
        benchmark::DoNotOptimize(rig.copyTarget[1].data());
    }
    const double calls = double(state.iterations()) * kBatch;
    state.counters["block_ns"] = double(blockTime.count()) / calls;
    state.counters["copy_ns"] = double(copyTime.count()) / calls;
    state.counters["overhead_ns"] = double((blockTime - copyTime).count()) / calls;
    state.counters["x_copy"] = copyTime.count() > 0 ? double(blockTime.count()) / double(copyTime.count()) : 0.0;
}
BENCHMARK(BM_RenderBlockOverhead)->Arg(64)->Arg(512)->ArgName("frames")->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
