#include "engine/PlaygroundGenerators.h"

#include <cmath>

#include "engine/Settings.h"
#include "platform/foundation/Misc.h"

namespace tessaly {

namespace {
constexpr float twoPi = 6.2831855f;

bool bypassed(const std::atomic<platform::AUAudioUnit*>& unit) {
    auto* u = unit.load(std::memory_order_acquire);
    return u && u->shouldBypassEffect();
}

void writeFrame(platform::AudioBufferList* out, uint32_t frame, float value) {
    for (uint32_t c = 0; c < out->mNumberBuffers; ++c) static_cast<float*>(out->mBuffers[c].mData)[frame] = value;
}
}  // namespace

PlaygroundNoiseGenerator::PlaygroundNoiseGenerator(float amplitude) : state_(std::make_shared<State>()) {
    state_->amplitude.store(amplitude);
    auto state = state_;
    sourceNode_ = std::make_shared<platform::AVAudioSourceNode>(
        [state](bool*, const platform::AudioTimeStamp*, platform::AVAudioFrameCount frames,
                platform::AudioBufferList* out) -> platform::OSStatus {
            platform::SystemRandomNumberGenerator random;
            for (uint32_t i = 0; i < frames; ++i) {
                const float amplitude = state->amplitude.load(std::memory_order_relaxed);
                const uint64_t r = random.uniform(0, uint64_t(1) << 24);
                const float n = r == (uint64_t(1) << 24) ? 1.0f : float(r) * 0x1p-24f * 2 - 1;
                writeFrame(out, i, bypassed(state->unit) ? 0.0f : amplitude * n);
            }
            return platform::noErr;
        });
    state_->unit.store(sourceNode_->auAudioUnit().get(), std::memory_order_release);
    sourceNode_->auAudioUnit()->setShouldBypassEffect(true);
}

PlaygroundOscillator::PlaygroundOscillator(const Table& waveform, float frequency, float amplitude)
    : state_(std::make_shared<State>()) {
    state_->waveform = waveform.content();
    state_->frequency.store(frequency);
    state_->amplitude.store(amplitude);
    state_->sampleRate.store(Settings::sampleRate());
    auto state = state_;
    sourceNode_ = std::make_shared<platform::AVAudioSourceNode>(
        [state](bool*, const platform::AudioTimeStamp*, platform::AVAudioFrameCount frames,
                platform::AudioBufferList* out) -> platform::OSStatus {
            const auto& table = state->waveform;
            const float count = float(table.size());
            const float increment =
                (twoPi / float(state->sampleRate.load(std::memory_order_relaxed))) *
                state->frequency.load(std::memory_order_relaxed);
            float phase = state->currentPhase.load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < frames; ++i) {
                float s = 0;
                if (!table.empty()) {
                    // The phase is kept in 0 ... 2 pi, but rounding can still land on the count.
                    const float position = phase / twoPi * count;
                    size_t index = position > 0 ? size_t(position) : 0;
                    if (index >= table.size()) index = table.size() - 1;
                    s = table[index];
                }
                const float amplitude = state->amplitude.load(std::memory_order_relaxed);
                phase = phase + increment;
                if (!(phase < twoPi)) phase -= twoPi;
                if (phase < 0) phase += twoPi;
                if (!(phase >= 0 && phase < twoPi)) {
                    // Increments of a whole turn or more, or non-finite ones, would leave the table.
                    phase = std::isfinite(phase) ? std::fmod(phase, twoPi) : 0.0f;
                    if (phase < 0) phase += twoPi;
                    if (!(phase < twoPi)) phase = 0;
                }
                writeFrame(out, i, bypassed(state->unit) ? 0.0f : s * amplitude);
            }
            state->currentPhase.store(phase, std::memory_order_relaxed);
            return platform::noErr;
        });
    state_->unit.store(sourceNode_->auAudioUnit().get(), std::memory_order_release);
    sourceNode_->auAudioUnit()->setShouldBypassEffect(true);
}

std::shared_ptr<platform::AVAudioNode> PlaygroundOscillator::avAudioNode() const {
    state_->sampleRate.store(Settings::sampleRate(), std::memory_order_relaxed);
    return sourceNode_;
}

}  // namespace tessaly
