// deps: platform_engine
// The engine's render path against a hand-written pull graph moving the same data: one
// preallocated buffer per node, a once-per-cycle cache, a virtual process call. Both are fed by
// the same vectorised source and render into the caller's buffer. Chains of 1, 8 and 64
// pass-through nodes at 64, 256 and 1024 frames, and 16 sources into a mixer against a
// hand-written sum. "x_reference" = engine time / reference time, timed in alternating blocks of
// the same run (the median block of each, so a busy machine skews neither side).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/PassThroughUnit.h"
#include "platform/audio/ChannelView.h"
#include "platform/engine/Engine.h"

using namespace platform;

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kMaxFrames = 1024;
constexpr int kCallsPerBlock = 32;

AVAudioFormat stereo() { return *AVAudioFormat::standard(44100, kChannels); }

// The reference's code starts on 64-byte lines (here, in its nodes and in the BM_ functions that
// inline its render), so its speed does not move with the engine's code around it: without,
// one build's reference ran 10 % faster or slower than the next's.
#define REFERENCE_CODE [[gnu::aligned(64)]]

// The one source both sides use: a ramp, in blocks of eight the compiler turns into vector code.
REFERENCE_CODE void fillSource(float* const* channels, uint32_t count, uint32_t frames, uint64_t start) noexcept {
    for (uint32_t c = 0; c < count; ++c) {
        float* d = channels[c];
        const float base = float(start & 1023) * 1e-4f + float(c) * 0.25f;
        uint32_t i = 0;
        for (; i + 8 <= frames; i += 8) {
            float t[8];
            for (uint32_t k = 0; k < 8; ++k) t[k] = base + float(int32_t(i + k)) * 1e-4f;
            std::memcpy(d + i, t, sizeof t);
        }
        for (; i < frames; ++i) d[i] = base + float(int32_t(i)) * 1e-4f;
    }
}

// d += x, four lanes at a time.
void accumulate(float* d, const float* x, uint32_t frames) noexcept {
    using Float4 = float __attribute__((vector_size(16)));
    uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        Float4 a, b;
        std::memcpy(&a, d + i, sizeof a);
        std::memcpy(&b, x + i, sizeof b);
        a += b;
        std::memcpy(d + i, &a, sizeof a);
    }
    for (; i < frames; ++i) d[i] += x[i];
}

// ---- The hand-written reference ----

struct RefCycle {
    uint64_t number = 0;
    uint64_t sampleTime = 0;
};

class RefNode {
    static constexpr size_t kStride = kMaxFrames + 16;

public:
    // Channels a little more than 4 KB apart, so loads and stores of neighbouring channels and
    // nodes do not alias in the cache's address bits.
    explicit RefNode(RefNode* input) : input_(input), storage_(size_t(kChannels) * kStride) {
        for (uint32_t c = 0; c < kChannels; ++c) channels_[c] = storage_.data() + size_t(c) * kStride;
    }
    virtual ~RefNode() = default;
    // The node's output for this cycle, rendered on first use.
    const float* const* pull(const RefCycle& cycle, uint32_t frames) {
        if (rendered_ != cycle.number) {
            rendered_ = cycle.number;
            process(cycle, frames);
        }
        return channels_;
    }

protected:
    virtual void process(const RefCycle& cycle, uint32_t frames) = 0;
    RefNode* input_;
    float* channels_[kChannels];

private:
    std::vector<float> storage_;
    uint64_t rendered_ = 0;
};

class RefSource final : public RefNode {
public:
    RefSource() : RefNode(nullptr) {}
    REFERENCE_CODE void process(const RefCycle& cycle, uint32_t frames) override {
        fillSource(channels_, kChannels, frames, cycle.sampleTime);
    }
};

class RefPassThrough final : public RefNode {
public:
    using RefNode::RefNode;
    REFERENCE_CODE void process(const RefCycle& cycle, uint32_t frames) override {
        const float* const* in = input_->pull(cycle, frames);
        for (uint32_t c = 0; c < kChannels; ++c) std::memcpy(channels_[c], in[c], frames * sizeof(float));
    }
};

class ReferenceChain {
public:
    explicit ReferenceChain(size_t length) {
        nodes_.push_back(std::make_unique<RefSource>());
        for (size_t i = 0; i < length; ++i) nodes_.push_back(std::make_unique<RefPassThrough>(nodes_.back().get()));
    }
    // The output: the last node's buffer copied into the caller's.
    void render(uint32_t frames, AudioBufferList* out) {
        ++cycle_.number;
        const float* const* in = nodes_.back()->pull(cycle_, frames);
        const ChannelView to(out);
        for (uint32_t c = 0; c < kChannels; ++c) std::memcpy(to[c], in[c], frames * sizeof(float));
        cycle_.sampleTime += frames;
    }

private:
    std::vector<std::unique_ptr<RefNode>> nodes_;
    RefCycle cycle_;
};

class ReferenceSum {
public:
    explicit ReferenceSum(size_t inputs) {
        for (size_t i = 0; i < inputs; ++i) sources_.push_back(std::make_unique<RefSource>());
    }
    void render(uint32_t frames, AudioBufferList* out) {
        ++cycle_.number;
        const ChannelView to(out);
        const float* const* first = sources_[0]->pull(cycle_, frames);
        for (uint32_t c = 0; c < kChannels; ++c) std::memcpy(to[c], first[c], frames * sizeof(float));
        for (size_t s = 1; s < sources_.size(); ++s) {
            const float* const* in = sources_[s]->pull(cycle_, frames);
            for (uint32_t c = 0; c < kChannels; ++c) accumulate(to[c], in[c], frames);
        }
        cycle_.sampleTime += frames;
    }

private:
    std::vector<std::unique_ptr<RefNode>> sources_;
    RefCycle cycle_;
};

// ---- The engine ----

using enginebench::PassThroughUnit;

std::shared_ptr<AVAudioSourceNode> source() {
    return std::make_shared<AVAudioSourceNode>(stereo(), [](bool*, const AudioTimeStamp* ts, AVAudioFrameCount frames,
                                                            AudioBufferList* out) noexcept -> OSStatus {
        float* channels[kChannels];
        const ChannelView view(out);
        for (uint32_t c = 0; c < kChannels; ++c) channels[c] = view[c];
        fillSource(channels, std::min(view.count(), kChannels), frames, uint64_t(ts->mSampleTime));
        return noErr;
    });
}

std::shared_ptr<AVAudioEngine> chainEngine(size_t length) {
    auto engine = AVAudioEngine::make();
    enginebench::attachPassThroughChain(*engine, source(), length);
    return engine;
}

std::shared_ptr<AVAudioEngine> mixerEngine(size_t inputs) {
    auto engine = AVAudioEngine::make();
    auto mixer = std::make_shared<AVAudioMixerNode>();
    engine->attach(mixer);
    for (size_t i = 0; i < inputs; ++i) {
        auto s = source();
        engine->attach(s);
        engine->connect(s, mixer, stereo());
    }
    engine->connect(mixer, engine->outputNode(), 0, 0, stereo());
    return engine;
}

double median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

template <typename Reference>
void compare(benchmark::State& state, const std::shared_ptr<AVAudioEngine>& engine, Reference& reference) {
    const auto frames = uint32_t(state.range(0));
    auto engineOut = AVAudioPCMBuffer::make(stereo(), kMaxFrames);
    auto referenceOut = AVAudioPCMBuffer::make(stereo(), kMaxFrames);
    engineOut->setFrameLength(frames);
    referenceOut->setFrameLength(frames);
    engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::realtime, stereo(), kMaxFrames);
    engine->start();
    AVAudioEngineManualRenderingBlock block = engine->manualRenderingBlock();
    AudioBufferList* engineList = engineOut->mutableAudioBufferList();
    AudioBufferList* referenceList = referenceOut->mutableAudioBufferList();
    std::vector<double> engineBlocks, referenceBlocks;
    engineBlocks.reserve(1 << 16);
    referenceBlocks.reserve(1 << 16);
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int r = 0; r < kCallsPerBlock; ++r) {
            OSStatus error = noErr;
            block(frames, engineList, &error);
            benchmark::DoNotOptimize(engineList->mBuffers[0].mData);
        }
        auto middle = Clock::now();
        for (int r = 0; r < kCallsPerBlock; ++r) {
            reference.render(frames, referenceList);
            benchmark::DoNotOptimize(referenceList->mBuffers[0].mData);
        }
        auto end = Clock::now();
        double e = std::chrono::duration<double>(middle - start).count();
        double f = std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(e);
        if (engineBlocks.size() < engineBlocks.capacity()) {
            engineBlocks.push_back(e);
            referenceBlocks.push_back(f);
        }
    }
    // Both sides computed the same samples.
    for (uint32_t c = 0; c < kChannels; ++c)
        if (std::memcmp(engineOut->floatChannelData()[c], referenceOut->floatChannelData()[c], frames * sizeof(float)) != 0)
            state.SkipWithError("the engine and the reference disagree");
    const double e = median(engineBlocks) / kCallsPerBlock, f = median(referenceBlocks) / kCallsPerBlock;
    state.counters["x_reference"] = e / f;
    state.counters["engine_ns"] = e * 1e9;
    state.counters["reference_ns"] = f * 1e9;
    engine->stop();
}

REFERENCE_CODE void BM_Chain(benchmark::State& state) {
    const auto length = size_t(state.range(1));
    auto engine = chainEngine(length);
    ReferenceChain reference(length);
    compare(state, engine, reference);
}
BENCHMARK(BM_Chain)->ArgNames({"frames", "nodes"})->ArgsProduct({{64, 256, 1024}, {1, 8, 64}})->UseManualTime();

REFERENCE_CODE void BM_Mixer16(benchmark::State& state) {
    auto engine = mixerEngine(16);
    ReferenceSum reference(16);
    compare(state, engine, reference);
}
BENCHMARK(BM_Mixer16)->ArgNames({"frames"})->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
