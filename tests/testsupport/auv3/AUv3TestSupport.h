/*
 * Provides a sound source with predictable output and the pieces needed to drive an audio unit
 * around it. Notes reaching the test conductor are logged, then sent as MIDI bytes to its tone
 * node, whose kernel renders a constant or a sine; the first three parameter setters write into
 * that same kernel. One variant adds a transport that records its calls, another offers nothing
 * beyond the basic conductor. The host wrapper then renders a unit block by block and hands back
 * samples to compare.
 */
#pragma once
// Conductors and a tone kernel for the audio-unit base's tests.
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auv3/ConductorAudioUnit.h"
#include "auv3/InputNode.h"
#include "auv3/RenderThreadMessenger.h"
#include "kernels/DSPBase.h"
#include "kernels/Instantiation.h"
#include "kernels/NodeProtocols.h"
#include "kernels/TessalyAU.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/auv3/QuietConductor.h"
#include "platform/dsp/Constants.h"

namespace testsupport {

using namespace tessaly;
using platform::AudioComponentDescription;
using platform::PlistDictionary;
using platform::PlistValue;

// Only the type varies; the other codes stay the same, so the instrument and effect descriptions
// differ in nothing else.
inline AudioComponentDescription description(platform::OSType type) {
    return {type, platform::fourCharCode("tcnd"), platform::fourCharCode("Test"), 0, 0};
}
inline AudioComponentDescription instrumentDescription() { return description(platform::kAudioUnitType_MusicDevice); }
inline AudioComponentDescription effectDescription() { return description(platform::kAudioUnitType_MusicEffect); }

// While a note is held: gain (address 0) × 1 (shape 0) or × a sine at the note's pitch plus the
// transposition in semitones (address 2) (shape 1). Registered as "tton".
class ToneDSP : public DSPBase {
public:
    ToneDSP() : DSPBase(0, true), gain(1.0f), shape(0.0f), transpose(0.0f) {
        // These indices are the addresses that TestConductor's setters pass to setParameter, so
        // the two must change together.
        parameters[0] = &gain;
        parameters[1] = &shape;
        parameters[2] = &transpose;
    }
    // One voice, last note wins. The mask drops the channel, so 0x93 counts as 0x90 and notes on
    // any channel play. A note-on with velocity 0 falls through to the release branch, as MIDI
    // prescribes.
    void handleMIDIEvent(const AUMIDIEvent& event) noexcept override {
        const uint8_t kind = event.data[0] & 0xF0;
        if (kind == 0x90 && event.data[2] > 0) {
            note = event.data[1];
            on = true;
        } else if (kind == 0x80 || kind == 0x90) {
            // Releasing a note that has already been replaced changes nothing: after 60 then 64,
            // the release of 60 leaves 64 sounding.
            if (event.data[1] == note) on = false;
        }
    }
    void process(FrameRange range) noexcept override {
        // Worked out once per call from the transposition at its start, so a ramp bends the pitch
        // from call to call, not inside one. Note 69 with transposition 12 gives 440 * 2 = 880 Hz.
        const double frequency = 440.0 * std::pow(2.0, (double(note) + double(transpose.current()) - 69.0) / 12.0);
        const double step = platform::dsp::kTwoPi * frequency / sampleRate;
        // The range may begin inside the buffer, so i indexes the output directly and samples
        // before range.start are left alone.
        for (uint32_t i = range.start; i < range.start + range.count; ++i) {
            const float g = gain.getAndStep();
            // All three ramps advance on every frame, even in silence, so that a later note finds
            // them where elapsed time puts them.
            shape.getAndStep();
            transpose.getAndStep();
            float v = 0;
            if (on) {
                // With shape 0 the output is the gain itself, so a test can read gain values and
                // note edges straight from the samples.
                v = shape.current() > 0.5f ? g * float(std::sin(phase)) : g;
                phase += step;
                // The phase carries over between calls, which keeps the sine continuous across
                // blocks, and a new note does not reset it. One subtraction is enough while the
                // frequency stays below the sample rate.
                if (phase > platform::dsp::kTwoPi) phase -= platform::dsp::kTwoPi;
            }
            for (int c = 0; c < channelCount; ++c) channel(outputBufferList, c)[i] = v;
        }
    }
    RampedParameter gain;
    RampedParameter shape;
    RampedParameter transpose;
    bool on = false;
    uint8_t note = 69;
    double phase = 0;
};

// A source node without inputs. The kernel is created with the node, and kernel() and unit()
// return references into it, valid only as long as the node lives.
class ToneNode : public Node {
public:
    ToneNode() : node_(instantiate(KernelUnitForm::instrument, "tton")) {}
    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return node_; }
    DSPBase& kernel() const { return *au(*this).dsp(); }
    platform::AUAudioUnit& unit() const { return *node_->auAudioUnit(); }

private:
    std::shared_ptr<platform::AVAudioNode> node_;
};

// What a conductor's receivers were handed on the render thread (fixed storage: nothing allocates).
struct ReceivedMIDI {
    enum Kind : uint8_t { noteOn, noteOff, controller, pitchBend };
    Kind kind;
    // Sixteen bits wide because a pitch bend value has 14 bits; notes and controllers would fit in
    // eight.
    uint16_t first;  // note, controller or bend value
    uint8_t second;  // velocity or value
    uint8_t channel;
    uint32_t offset;
    // Compares every field, the offset included, so an event that arrives on the wrong frame is
    // unequal.
    bool operator==(const ReceivedMIDI&) const = default;
};

// Meant for one writing thread: add() loads and stores the count separately, so two writers could
// take the same slot.
struct MIDILog {
    std::array<ReceivedMIDI, 64> events{};
    std::atomic<size_t> count{0};
    void add(ReceivedMIDI e) noexcept {
        const size_t i = count.load();
        // Events past the 64th are dropped but still counted, so count shows the overflow: after
        // 70 events it reads 70 while all() returns the first 64.
        if (i < events.size()) events[i] = e;
        // Raised only after the event is stored, so a reader who sees the new count finds the
        // event in place.
        count.store(i + 1);
    }
    std::vector<ReceivedMIDI> all() const {
        return {events.begin(), events.begin() + std::min(count.load(), events.size())};
    }
};

// The parameters every test conductor declares: a linear gain, a shape switch, a semitone
// transposition (rounded, -12...12), a cutoff with taper 3 and a reversed mix.
struct TestParameters {
    // Atomic, so a getter may read on one thread while a setter writes on another.
    std::atomic<float> gain{1}, shape{0}, semitone{0}, cutoff{0}, mix{0};
    // The setters and getters below pick records by position, so the order here must match theirs.
    std::vector<AUInstrumentParameter> records{
        AUInstrumentParameter("Gain", 1, {0, 1}, 1, 0.5f, false, false, "gain", 0),
        AUInstrumentParameter("Shape", 0, {0, 1}, 1, 0.5f, true, false, "shape", 1),
        AUInstrumentParameter("Semitone", 0, {-12, 12}, 1, 0.5f, true, false, "semitone", 2),
        AUInstrumentParameter::withDefaultNormalisedValue("Cutoff", 0.5f, {20, 20000}, 3, 0.5f, false, false, "cutoff", 3),
        AUInstrumentParameter("Mix", 0.25f, {0, 1}, 1, 0.5f, false, true, "mix", 4),
    };
    const AUInstrumentParameter& operator[](const std::string& identifier) const {
        for (const auto& r : records)
            if (r.identifier() == identifier) return r;
        // An unknown identifier yields the Gain record rather than an error, so a misspelt name in
        // a test goes unnoticed here.
        return records.front();
    }
};

// A synth conductor over one tone node; the setters reach the kernel at once.
class TestConductor : public AUV3SynthConductor {
public:
    // The tone must exist before setupParameters(), because the setters reach into it. Virtual
    // calls made from this constructor run this class's overrides, not those of a class derived
    // from it.
    TestConductor() : tone_(std::make_shared<ToneNode>()) {
        engine_.setOutput(tone_);
        tone_->start();
        setupParameters();
    }
    // Runs here, while the values and the tone that the setters and getters capture through this
    // still exist.
    ~TestConductor() override { unlinkParameters(); }

    AudioEngine& engine() override { return engine_; }
    void start() override {
        // Counts only calls to this method; the constructor starts the tone node without passing
        // through here.
        ++starts;
        engine_.start();
    }
    void stop() override {
        ++stops;
        engine_.stop();
    }
    const platform::UUID& conductorID() const override { return id_; }

    // Logs first, then sends the note on to the tone's unit. The offset is added to the immediate
    // time, so the note begins that many frames into the render instead of at its start. Channel 2
    // gives the status byte 0x92.
    void receivedMIDINoteOn(uint8_t note, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept override {
        midi.add({ReceivedMIDI::noteOn, note, velocity, channel, offset});
        const uint8_t bytes[3] = {uint8_t(0x90 | channel), note, velocity};
        tone_->unit().scheduleMIDIEvent(platform::AUEventSampleTimeImmediate + offset, 0, 3, bytes);
    }
    void receivedMIDINoteOff(uint8_t note, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept override {
        midi.add({ReceivedMIDI::noteOff, note, velocity, channel, offset});
        const uint8_t bytes[3] = {uint8_t(0x80 | channel), note, velocity};
        tone_->unit().scheduleMIDIEvent(platform::AUEventSampleTimeImmediate + offset, 0, 3, bytes);
    }
    // Controllers and bends are only logged; the tone never hears them, so they leave the sound
    // unchanged.
    void receivedMIDIController(uint8_t controller, uint8_t value, uint8_t channel, uint32_t offset) noexcept override {
        midi.add({ReceivedMIDI::controller, controller, value, channel, offset});
    }
    void receivedMIDIPitchBend(uint16_t value, uint8_t channel, uint32_t offset) noexcept override {
        // The bend fills the wide first field, and second is 0.
        midi.add({ReceivedMIDI::pitchBend, value, 0, channel, offset});
    }

    const std::vector<AUInstrumentParameter>& parameters() const override { return values.records; }
    std::optional<PlistDictionary> extendedState() const override { return extended; }
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return tree_; }
    void setParameterTree(std::shared_ptr<platform::AUParameterTree> tree) override { tree_ = std::move(tree); }
    // Each setter stores the value for its getter; the first three also pass it to the kernel.
    // Cutoff and mix have no counterpart there, so changing them is visible only through the
    // getters.
    void setupParameterSetters() override {
        auto& p = values.records;
        p[0].setSetter([this](float v) {
            values.gain = v;
            tone_->kernel().setParameter(0, v, true);
        });
        p[1].setSetter([this](float v) {
            values.shape = v;
            tone_->kernel().setParameter(1, v, true);
        });
        p[2].setSetter([this](float v) {
            values.semitone = v;
            tone_->kernel().setParameter(2, v, true);
        });
        p[3].setSetter([this](float v) { values.cutoff = v; });
        p[4].setSetter([this](float v) { values.mix = v; });
    }
    void setupParameterGetters() override {
        auto& p = values.records;
        p[0].setGetter([this] { return values.gain.load(); });
        p[1].setGetter([this] { return values.shape.load(); });
        p[2].setGetter([this] { return values.semitone.load(); });
        p[3].setGetter([this] { return values.cutoff.load(); });
        p[4].setGetter([this] { return values.mix.load(); });
    }
    void setupParameterDisplayGetters() override {
        // Only Gain gets a text of its own: 0.5 reads as "Gain 50%".
        values.records[0].setDisplayGetter(
            [](float n, float, FloatRange, const std::string& name) { return name + " " + decimalText(n * 100, 0) + "%"; });
    }
    void createParameterTree() override { tree_ = AUParameterTreeExt::treeWithChildren(nodes(auParameters())); }
    void setExtendedState(const PlistDictionary& state) override { extended = state; }
    void resetExtendedState() override {
        ++extendedResets;
        // A recognisable state, so a test can tell a reset from a state that was restored and from
        // one never set.
        extended = PlistDictionary{{"description", PlistValue("init")}};
    }

    static std::vector<std::shared_ptr<platform::AUParameterNode>> nodes(
        const std::vector<std::shared_ptr<platform::AUParameter>>& list) {
        // A vector of parameters does not convert to a vector of nodes, so the range constructor
        // converts pointer by pointer; both lists share the same objects.
        return {list.begin(), list.end()};
    }

    ToneNode& tone() { return *tone_; }

    TestParameters values;
    MIDILog midi;
    std::optional<PlistDictionary> extended;
    int extendedResets = 0;
    int starts = 0;
    int stops = 0;

private:
    AudioEngine engine_;
    std::shared_ptr<ToneNode> tone_;
    std::shared_ptr<platform::AUParameterTree> tree_;
    platform::UUID id_;
};

// Follows the host: records what the unit asks of it (fixed storage).
class TestSequencerConductor : public TestConductor, public AUV3SequencerConductor {
public:
    void playSequence() noexcept override {
        ++plays;
        playing = true;
    }
    void stopSequence() noexcept override {
        ++stopped;
        playing = false;
    }
    void setTempo(double bpm) noexcept override {
        ++tempoCalls;
        currentTempo = bpm;
    }
    // Moves the position at once. Nothing else here changes it, so a test that wants the transport
    // to advance writes position itself.
    void seek(double beat) noexcept override {
        ++seeks;
        lastSeek = beat;
        position = beat;
    }
    bool isPlaying() const noexcept override { return playing; }
    double tempo() const noexcept override { return currentTempo; }
    double length() const noexcept override { return loopLength; }
    bool loopEnabled() const noexcept override { return loop; }
    double currentPosition() const noexcept override { return position; }
    const std::vector<ConductorRenderCallback>& renderCallbacks() const noexcept override { return callbacks; }

    bool playing = false;
    // No method here writes loop or loopLength; a test sets them to pose as a sequence with or
    // without a loop.
    bool loop = false;
    double loopLength = 4;
    double position = 0;
    double currentTempo = 120;
    int plays = 0, stopped = 0, tempoCalls = 0, seeks = 0;
    // Starts at -1 so that a seek to beat 0 can be told from no seek at all.
    double lastSeek = -1;
    std::vector<ConductorRenderCallback> callbacks;
};

// Only an AUV3ConductorProtocol: the unit's kind check refuses it for instruments and effects.
class KindlessConductor : public QuietConductor {
public:
    AudioEngine& engine() override { return engine_; }
    void start() override {}
    void stop() override {}

private:
    AudioEngine engine_;
};

// Collects the notifications of one name while alive (delivered on any thread).
class NotificationLog {
public:
    explicit NotificationLog(const std::string& name)
        : observation_(platform::NotificationCenter::defaultCenter(), name,
                       [this](const platform::Notification& n) {
                           std::lock_guard lock(mutex_);
                           received_.push_back(n);
                       }) {}
    std::vector<platform::Notification> received() const {
        // Copies under the lock, so the caller can walk the result while further notifications
        // arrive.
        std::lock_guard lock(mutex_);
        return received_;
    }
    size_t count() const { return received().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<platform::Notification> received_;
    // Must stay the last member: it is then built after the mutex and the list its callback uses,
    // and destroyed before them.
    platform::NotificationObservation observation_;
};

// Renders a unit as a host would, with a buffer per call and a sample clock.
struct Host {
    // The parameter has been moved from by the time the body runs, so this->unit is needed; plain
    // unit would be the emptied pointer. The frame limit is set before the driver is built on the
    // unit.
    explicit Host(std::shared_ptr<platform::AUAudioUnit> unit, uint32_t maximumFrames = 4096) : unit(std::move(unit)) {
        this->unit->setMaximumFramesToRender(maximumFrames);
        driver = std::make_unique<platform::UnitRenderDriver>(this->unit);
    }
    platform::OSStatus render(uint32_t frames) { return driver->render(frames); }
    // Copies the channel from the driver's current output, so the samples outlive the next render.
    // c is not checked against the channel count.
    std::vector<float> channel(uint32_t c) const {
        const auto& out = driver->output();
        return {out.floatChannelData()[c], out.floatChannelData()[c] + out.frameLength()};
    }
    int64_t now() const { return driver->sampleTime(); }
    std::shared_ptr<platform::AUAudioUnit> unit;
    std::unique_ptr<platform::UnitRenderDriver> driver;
};

// Schedules one MIDI message on a unit's MIDI block.
inline void scheduleMIDI(platform::AUAudioUnit& unit, platform::AUEventSampleTime time,
                         std::initializer_list<uint8_t> bytes) {
    // Gives the bytes contiguous storage that lasts until the block returns; the block is passed
    // their count and address.
    const std::vector<uint8_t> data(bytes);
    unit.scheduleMIDIEventBlock()(time, 0, platform::NSInteger(data.size()), data.data());
}

}  // namespace testsupport
