/*
 * Turns MIDI note events into a sum of sine waves, so host tests can check timing and level on a
 * predictable sound. The render block walks the event list alongside the frames, and apply
 * switches the voice of each note on or off at the exact frame. Parameter values pass from the
 * tree to the render block through atomics, while the voices are plain data that rendering
 * changes. Resources must be allocated before rendering, since that step fixes the sample rate the
 * voices are tuned to.
 */
#pragma once
// A small instrument for the host tests: sine voices from MIDI notes (one per note number, no
// envelope beyond a 1 ms attack), a parameter tree of normalised parameters with "level" at
// address 12, and optionally a named MIDI output.
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/audio/ChannelView.h"
#include "platform/dsp/Constants.h"
#include "platform/units/AudioUnit.h"

namespace testsupport {

using namespace platform;

class SineSynthUnit : public AUAudioUnit {
public:
    // The addresses must stay consecutive from kLevel, because address minus kLevel is the index
    // into values_: 12 gives 0 and 13 gives 1.
    static constexpr AUParameterAddress kLevel = 12;
    static constexpr AUParameterAddress kTone = 13;

    SineSynthUnit(const AudioComponentDescription& d, AudioComponentInstantiationOptions o) : AUAudioUnit(d, o) {
        auto format = *AVAudioFormat::standard(48000, 2);
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusType::output, std::vector{std::make_shared<AUAudioUnitBus>(format)}));
        const auto flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        auto level = AUParameterTree::createParameter("level", "Level", kLevel, 0, 1, kAudioUnitParameterUnit_Generic, {}, flags);
        auto tone = AUParameterTree::createParameter("tone", "Tone", kTone, 0, 1, kAudioUnitParameterUnit_Generic, {}, flags);
        auto tree = AUParameterTree::createTree({level, tone});
        // Both callbacks hold a plain pointer to the unit, so the tree must not be used to set or
        // read values once the unit is gone.
        tree->implementorValueObserver = [this](AUParameter* p, AUValue v) { values_[p->address() - kLevel].store(v); };
        tree->implementorValueProvider = [this](AUParameter* p) { return values_[p->address() - kLevel].load(); };
        setParameterTree(tree);
    }

    void setMIDIOutputNames(std::vector<std::string> names) { outputNames_ = std::move(names); }
    std::vector<std::string> MIDIOutputNames() const override { return outputNames_; }
    bool canProcessInPlace() const override { return true; }
    float level() const { return values_[0].load(); }
    // Notes started so far (render thread writes, any thread reads).
    uint64_t notesStarted() const { return notesStarted_.load(); }

    // Takes the rate from the output bus, so a format set there earlier is respected, and silences
    // voices left from a previous run.
    void allocateRenderResources() override {
        AUAudioUnit::allocateRenderResources();
        rate_ = outputBusses()[0]->format().sampleRate();
        for (auto& v : voices_) v = {};
    }

    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock*) -> OSStatus {
            ChannelView channels{out};
            const int64_t start = int64_t(ts->mSampleTime);
            // Read once per call, so a level change is heard from the next call on. At full level
            // one voice peaks at 0.1, which lets ten sound together within full scale.
            const float gain = 0.1f * values_[0].load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < frames; ++i) {
                // Applies what is due at or before this frame, so a late event acts on frame 0.
                // With start 1000, an event at 1005 acts from frame 5. Events other than MIDI are
                // stepped over.
                for (; events && events->head.eventSampleTime - start <= int64_t(i); events = events->head.next)
                    if (events->head.eventType == AURenderEventType::MIDI) apply(events->MIDI);
                float s = 0;
                for (auto& v : voices_) {
                    // Both tests are needed: a voice that has just started still has amplitude 0
                    // but is on.
                    if (v.amplitude <= 0 && !v.on) continue;
                    // A released voice drops to zero at once, with no fade.
                    v.amplitude = v.on ? std::min(1.0f, v.amplitude + v.attack) : 0.0f;
                    s += v.amplitude * float(std::sin(v.phase));
                    v.phase += v.step;
                    // One subtraction is enough because a step is far below a full turn: the
                    // highest note, about 12.5 kHz, advances some 1.64 radians at 48 kHz.
                    if (v.phase > dsp::kTwoPi) v.phase -= dsp::kTwoPi;
                }
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c) channels[c][i] = s * gain;
            }
            return noErr;
        };
    }

private:
    struct Voice {
        bool on = false;
        float amplitude = 0, attack = 0;
        double phase = 0, step = 0;
    };
    // The channel bits are masked off, so the same note on two channels shares one voice. Velocity
    // decides only between on and off, not loudness.
    void apply(const AUMIDIEvent& e) noexcept {
        const uint8_t kind = e.data[0] & 0xF0, note = e.data[1] & 0x7F, velocity = e.data[2];
        if (kind == 0x90 && velocity > 0) {
            // A repeated note restarts its voice from phase and amplitude zero.
            auto& v = voices_[note];
            v.on = true;
            v.phase = 0;
            v.amplitude = 0;
            // At 48 kHz this adds about 0.0208 per frame, reaching full amplitude after 48 frames,
            // or 1 ms.
            v.attack = float(1000.0 / rate_);
            // Equal temperament around note 69 at 440 Hz: note 81 is twelve semitones up and gives
            // 880 Hz.
            v.step = dsp::kTwoPi * 440.0 * std::pow(2.0, (note - 69) / 12.0) / rate_;
            notesStarted_.fetch_add(1, std::memory_order_relaxed);
        } else if (kind == 0x80 || kind == 0x90) {
            // A note-on with velocity 0 also lands here, as MIDI treats it as a note-off.
            voices_[note].on = false;
        }
    }

    std::array<std::atomic<float>, 2> values_{1.0f, 0.5f};
    // Indexed by note number; the 7-bit mask in apply keeps the index within range.
    std::array<Voice, 128> voices_{};
    double rate_ = 48000;
    std::vector<std::string> outputNames_;
    std::atomic<uint64_t> notesStarted_{0};
};

inline AudioComponentDescription sineSynthDescription() {
    return {kAudioUnitType_MusicDevice, fourCharCode("sins"), fourCharCode("Test"), 0, 0};
}

inline std::shared_ptr<AVAudioUnit> makeSineSynth() {
    auto unit = std::make_shared<SineSynthUnit>(sineSynthDescription(), 0);
    return std::make_shared<AVAudioUnit>(unit);
}

}  // namespace testsupport
