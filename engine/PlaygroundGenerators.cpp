/*
 * Produces uniform white noise and a looped wavetable sample by sample, each from a callback that
 * is asked for a block of frames. Each constructor fills a shared State, builds a source node
 * whose callback holds its own reference to that State, then publishes the node's audio unit there
 * and sets it to bypass. Later changes to amplitude, frequency and sample rate reach the callback
 * through atomics. While bypassed, the callbacks still advance the random state and the phase but
 * write zeros.
 */
#include "engine/PlaygroundGenerators.h"

#include <cmath>

#include "engine/Settings.h"
#include "platform/audio/ChannelView.h"
#include "platform/foundation/Misc.h"

namespace tessaly {

namespace {
// The oscillator's phase arithmetic is single precision: 2π is the float 6.2831855.
constexpr float twoPi = platform::dsp::kTwoPiF;

bool bypassed(const std::atomic<platform::AUAudioUnit*>& unit) noexcept {
    // The acquire pairs with the release store at the end of each constructor. A null unit counts
    // as not bypassed. The flag is read for every frame, so a change can take effect inside a
    // block.
    auto* u = unit.load(std::memory_order_acquire);
    return u && u->shouldBypassEffect();
}

void writeFrame(const platform::ChannelView& out, uint32_t frame, float value) noexcept {
    for (uint32_t c = 0; c < out.count(); ++c)
        if (float* channel = out[c]) channel[frame] = value;
}

// SplitMix64: a full-period 64-bit generator with one word of state.
uint64_t nextRandom(uint64_t& state) noexcept {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in 0 ... count - 1, without bias (multiply and reject the rare short range).
uint64_t uniformBelow(uint64_t& state, uint64_t count) noexcept {
    // The high 64 bits of the product are the result; the low 64 decide on rejection. For 2^24 + 1
    // values the threshold is 2^64 mod count = 65536, so a redraw comes about once in 2^48 draws,
    // and the modulo runs only when low is below count.
    __uint128_t m = static_cast<__uint128_t>(nextRandom(state)) * count;
    auto low = static_cast<uint64_t>(m);
    if (low < count) {
        const uint64_t threshold = (0 - count) % count;
        while (low < threshold) {
            m = static_cast<__uint128_t>(nextRandom(state)) * count;
            low = static_cast<uint64_t>(m);
        }
    }
    return static_cast<uint64_t>(m >> 64);
}
}  // namespace

PlaygroundNoiseGenerator::PlaygroundNoiseGenerator(float amplitude) : state_(std::make_shared<State>()) {
    state_->amplitude.store(amplitude);
    state_->random = platform::SystemRandomNumberGenerator().next();
    auto state = state_;
    sourceNode_ = std::make_shared<platform::AVAudioSourceNode>(
        [state](bool*, const platform::AudioTimeStamp*, platform::AVAudioFrameCount frames,
                platform::AudioBufferList* out) noexcept -> platform::OSStatus {
            const platform::ChannelView channels(out);
            for (uint32_t i = 0; i < frames; ++i) {
                const float amplitude = state->amplitude.load(std::memory_order_relaxed);
                // 2^24 + 1 equally likely values, 0 ... 2^24.
                const uint64_t r = uniformBelow(state->random, (uint64_t(1) << 24) + 1);
                // Maps r linearly: 0 gives -1, 2^23 gives 0 and 2^24 gives 1, so both ends can
                // occur.
                const float n = r == (uint64_t(1) << 24) ? 1.0f : float(r) * 0x1p-24f * 2 - 1;
                writeFrame(channels, i, bypassed(state->unit) ? 0.0f : amplitude * n);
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
                platform::AudioBufferList* out) noexcept -> platform::OSStatus {
            const platform::ChannelView channels(out);
            const auto& table = state->waveform;
            const float count = float(table.size());
            // Radians per frame: 440 Hz at 44100 gives about 0.0627, some 100 frames per turn.
            // Rate and frequency are read once per block, amplitude once per frame.
            const float increment =
                (twoPi / float(state->sampleRate.load(std::memory_order_relaxed))) *
                state->frequency.load(std::memory_order_relaxed);
            float phase = state->currentPhase.load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < frames; ++i) {
                float s = 0;
                if (!table.empty()) {
                    // The phase is kept in 0 ... 2 pi, but rounding can still land on the count.
                    const float position = phase / twoPi * count;
                    // Takes the entry at or below the position, without interpolation: in a table
                    // of 4096, phase pi gives entry 2048.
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
                    // fmod keeps the sign of its input, hence the added turn; a tiny negative
                    // value plus 2 pi can round to exactly 2 pi, hence the reset to 0.
                    if (phase < 0) phase += twoPi;
                    if (!(phase < twoPi)) phase = 0;
                }
                writeFrame(channels, i, bypassed(state->unit) ? 0.0f : s * amplitude);
            }
            state->currentPhase.store(phase, std::memory_order_relaxed);
            return platform::noErr;
        });
    state_->unit.store(sourceNode_->auAudioUnit().get(), std::memory_order_release);
    sourceNode_->auAudioUnit()->setShouldBypassEffect(true);
}

std::shared_ptr<platform::AVAudioNode> PlaygroundOscillator::avAudioNode() const {
    // A later change of the setting reaches the callback only when the node is asked for again.
    state_->sampleRate.store(Settings::sampleRate(), std::memory_order_relaxed);
    return sourceNode_;
}

}  // namespace tessaly
