/*
 * Carries parameter changes and MIDI notes to the engine and splits each render call at the
 * engine's control steps. Ramped values travel as targets that process samples when a step begins,
 * while envelope values travel through a change counter that the render calls compare with the
 * last count they saw. process clears the output before the engine renders into it, and render is
 * handed at most the rest of one step at a time. init has to bring up the engine before the
 * envelope settings are applied to it.
 */
#include "sampler/SynthDSP.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MIDIEvent.h"
#include "platform/audio/ChannelView.h"

namespace tessaly {

namespace {

// Indexed by parameter address, 0 to 5. The last entry is the resonance in linear form, so 1
// corresponds to 0 dB.
constexpr float kRamperStart[SynthDSP::kRampers] = {1.0f, 0.0f, 0.0f, 1000.0f, 0.0f, 1.0f};
// Attack, decay, sustain, release of the amplitude envelope, then of the filter envelope.
constexpr float kEnvelopeStart[SynthDSP::kEnvelopeSettings] = {0, 0, 1, 0, 0, 0, 1, 0};

// Relies on the eight envelope addresses being consecutive, 6 to 13. Subtracting
// synthAttackDuration then gives the index into envelope_, 0 to 7, so the enum and kEnvelopeStart
// must keep the same order.
bool isEnvelopeSetting(AUParameterAddress a) noexcept {
    return a >= synthAttackDuration && a <= synthFilterReleaseDuration;
}

}  // namespace

SynthDSP::SynthDSP() : DSPBase(0, false), sampleRateForRamps_(DSPBase::sampleRate) {
    readsInput = false;
    for (size_t i = 0; i < kRampers; ++i) rampers_[i].reset(kRamperStart[i]);
    for (size_t i = 0; i < kEnvelopeSettings; ++i) envelope_[i].store(kEnvelopeStart[i], std::memory_order_relaxed);
}

void SynthDSP::setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept {
    // A NaN or infinite value is dropped here, so the previous setting stays in force.
    if (address >= synthParameterCount || !std::isfinite(value)) return;
    if (address <= synthFilterStrength) {
        rampers_[address].setTarget(value, immediate);
    } else if (address == synthFilterResonance) {
        // Decibels become a linear factor with the sign turned round: 20 gives 0.1 and -20 gives
        // 10. Extreme values underflow to 0 or overflow to infinity and are ignored, which also
        // keeps the logarithm in getParameter defined.
        const float linear = std::pow(10.0f, -0.05f * value);
        if (std::isfinite(linear) && linear > 0) rampers_[address].setTarget(linear, immediate);
    } else if (isEnvelopeSetting(address)) {
        envelope_[address - synthAttackDuration].store(value, std::memory_order_relaxed);
        // The increment follows the store and has release order, so a thread that sees the new
        // count through its acquire load also sees the new value.
        envelopeChanges_.fetch_add(1, std::memory_order_release);
    } else {
        // Only the ramp duration gets here. Seconds become whole frames, rounded down: 0.1 at
        // 44100 gives 4410. The clamp comes before the conversion to int64_t because converting an
        // out-of-range double is undefined.
        const double wholeRate = std::floor(sampleRateForRamps_.load(std::memory_order_relaxed));
        const double frames = std::clamp(std::floor(double(float(wholeRate)) * double(value)), 0.0, 1e15);
        for (auto& r : rampers_) r.setDurationSamples(int64_t(frames));
    }
}

AUValue SynthDSP::getParameter(AUParameterAddress address) noexcept {
    if (address >= synthParameterCount) return 0;
    if (address <= synthFilterStrength) return rampers_[address].getGoal();
    if (address == synthFilterResonance) return -20.0f * std::log10(rampers_[address].getGoal());
    if (isEnvelopeSetting(address)) return envelope_[address - synthAttackDuration].load(std::memory_order_relaxed);
    // The six ramps share one duration, so reading one of them is enough. The result is the
    // duration in whole frames turned back into seconds, and can be slightly below the value that
    // was set.
    const double rate = sampleRateForRamps_.load(std::memory_order_relaxed);
    return rate > 0 ? float(double(rampers_[synthPitchBend].getDurationSamples()) / rate) : 0.0f;
}

void SynthDSP::applyEnvelopeSettings() noexcept {
    // A local copy makes the comparison and the setter use the same value even if another thread
    // stores a new one in between.
    float v[kEnvelopeSettings];
    for (size_t i = 0; i < kEnvelopeSettings; ++i) v[i] = envelope_[i].load(std::memory_order_relaxed);
    // Each setter rewrites every voice's segment list: only those that changed are applied.
    if (v[0] != getAmpAttackDurationSeconds()) setAmpAttackDurationSeconds(v[0]);
    if (v[1] != getAmpDecayDurationSeconds()) setAmpDecayDurationSeconds(v[1]);
    if (v[2] != getAmpSustainFraction()) setAmpSustainFraction(v[2]);
    if (v[3] != getAmpReleaseDurationSeconds()) setAmpReleaseDurationSeconds(v[3]);
    if (v[4] != getFilterAttackDurationSeconds()) setFilterAttackDurationSeconds(v[4]);
    if (v[5] != getFilterDecayDurationSeconds()) setFilterDecayDurationSeconds(v[5]);
    if (v[6] != getFilterSustainFraction()) setFilterSustainFraction(v[6]);
    if (v[7] != getFilterReleaseDurationSeconds()) setFilterReleaseDurationSeconds(v[7]);
}

void SynthDSP::init(int channels, double rate) {
    DSPBase::init(channels, rate);
    sampleRateForRamps_.store(rate, std::memory_order_relaxed);
    CoreSynth::init(rate);
    // The count is read before the values. A setting stored in between leaves the counts unequal
    // and is picked up by the next takeEnvelopeChanges.
    seenEnvelopeChanges_ = envelopeChanges_.load(std::memory_order_acquire);
    applyEnvelopeSettings();
}

void SynthDSP::deinit() {
    DSPBase::deinit();
    CoreSynth::deinit();
}

void SynthDSP::takeEnvelopeChanges() noexcept {
    const uint32_t changes = envelopeChanges_.load(std::memory_order_acquire);
    // Only inequality matters, so several changes between two calls cost one pass and a wrapped
    // counter does no harm.
    if (changes != seenEnvelopeChanges_) {
        seenEnvelopeChanges_ = changes;
        applyEnvelopeSettings();
    }
}

void SynthDSP::handleMIDIEvent(const AUMIDIEvent& event) noexcept {
    if (event.length != 3) return;
    // A note at the call's first frame follows the settings made before the call.
    takeEnvelopeChanges();
    // Drops the channel nibble: 0x93 is handled as 0x90.
    const uint8_t status = event.data[0] & 0xF0;
    const uint8_t note = event.data[1], velocity = event.data[2];
    switch (status) {
        case 0x90:
            // Equal temperament with note 69 at 440 Hz, so note 57 gives 220 Hz. Velocity 0 goes
            // to playNote like any other velocity.
            if (note < 128 && velocity < 128)
                playNote(note, velocity, float(440.0 * std::pow(2.0, (double(note) - 69.0) / 12.0)));
            break;
        case 0x80:
            if (note < 128) stopNote(note, false);
            break;
        case 0xB0:
            if (note == midi::kAllNotesOffController) stopAllNotes(false);
            break;
        default: break;
    }
}

void SynthDSP::process(FrameRange range) noexcept {
    const platform::ChannelView out(outputBufferList);
    const uint32_t channels = out.count();
    // Channels beyond the second are cleared too and stay silent, since the engine is given at
    // most two.
    for (uint32_t c = 0; c < channels; ++c)
        if (float* d = out[c]) std::memset(d + range.start, 0, size_t(range.count) * sizeof(float));
    takeEnvelopeChanges();
    float* left = channels > 0 ? out[0] : nullptr;
    float* right = channels > 1 ? out[1] : nullptr;
    if (!left) return;
    // Pieces end at step boundaries or at the end of the range. With 6 frames left in the current
    // step, a range of 40 is rendered as 6, 16, 16 and 2, and the next call first finishes the
    // remaining 14.
    for (uint32_t k = 0; k < range.count;) {
        if (framesLeftInStep() == 0) {
            // A step starts: the ramps' values at its first frame, whatever the call's size.
            const int64_t t = now + int64_t(k);
            masterVolume = rampers_[0].advanceTo(t);
            pitchOffset = rampers_[1].advanceTo(t);
            vibratoDepth = rampers_[2].advanceTo(t);
            cutoffMultiple = rampers_[3].advanceTo(t);
            cutoffEnvelopeStrength = rampers_[4].advanceTo(t);
            // The resonance ramp runs on the linear factor, so no conversion from decibels is
            // needed here.
            linearResonance = rampers_[5].advanceTo(t);
            ++chunks_;
        }
        // Zero frames left means a new step is about to begin, so a whole one is available. This
        // also keeps n within the scratch buffers.
        const uint32_t stepLeft = framesLeftInStep() > 0 ? framesLeftInStep() : uint32_t(kChunkFrames);
        const uint32_t n = std::min(stepLeft, range.count - k);
        const uint32_t at = range.start + k;
        k += n;
        if (right) {
            float* buffers[2] = {left + at, right + at};
            render(2, n, buffers);
        } else {
            // One output channel: the pair is mixed down rather than written past the buffer.
            std::fill_n(scratchLeft_.begin(), n, 0.0f);
            std::fill_n(scratchRight_.begin(), n, 0.0f);
            float* buffers[2] = {scratchLeft_.data(), scratchRight_.data()};
            render(2, n, buffers);
            // Averaging keeps the level of a signal that is equal on both sides; 0.4 and 0.2 give
            // 0.3.
            for (uint32_t i = 0; i < n; ++i) left[at + i] = 0.5f * (scratchLeft_[i] + scratchRight_[i]);
        }
    }
}

}  // namespace tessaly
