// The unit around a conductor that plays a sampler into a fader, as an instrument does.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <string>
#include <vector>

#include "nodes/Fader.h"
#include "nodes/Sampler.h"
#include "tests/testsupport/auv3/AUv3TestSupport.h"
#include "tests/testsupport/Scratch.h"

using namespace testsupport;
using platform::AUEventSampleTime;

namespace {

// Writes a mono float WAV file in which every sample has the same value. The function returns void
// because a failing ASSERT leaves it with a plain return.
void writeDC(const std::string& path, float value, size_t frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const std::vector<float> samples(frames, value);
    // sf_writef_float counts frames, not single samples. With one channel the two are equal, so
    // the vector's size can be passed as it is.
    sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
}

// Sampler -> fader; one parameter, the fader's gain.
class SamplerConductor : public AUV3SynthConductor {
public:
    // Members are initialised in the order of their declaration, not in the order written here.
    // sampler_ must stay declared before fader_, which takes it as its input.
    explicit SamplerConductor(platform::AVAudioFile& sound)
        : sampler_(std::make_shared<Sampler>()), fader_(std::make_shared<Fader>(sampler_)) {
        sampler_->load(sound);
        // Taken once as a raw pointer that owns nothing, so the note calls below need not go
        // through the node objects on the render thread.
        samplerUnit_ = sampler_->avAudioNode()->auAudioUnit().get();
        engine_.setOutput(fader_);
        // Comes last, because the setter it installs uses the fader. Called from this class's own
        // constructor, it reaches the overrides below.
        setupParameters();
    }
    // The setter and getter capture this, so they are unlinked here while the members still exist.
    // In a base class destructor it would be too late, since the members are gone by then.
    ~SamplerConductor() override { unlinkParameters(); }

    AudioEngine& engine() override { return engine_; }
    void start() override { engine_.start(); }
    void stop() override { engine_.stop(); }
    const platform::UUID& conductorID() const override { return id_; }

    void receivedMIDINoteOn(uint8_t note, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept override {
        // The upper four bits of the status byte say note-on, the lower four the channel: channel
        // 2 gives 0x92. A channel above 15 would spill into the message type.
        const uint8_t bytes[3] = {uint8_t(0x90 | channel), note, velocity};
        // Adding the offset to the immediate time asks for a frame relative to the start of the
        // current render call, which keeps the host's timing within the buffer.
        samplerUnit_->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate + offset, 0, 3, bytes);
    }
    void receivedMIDINoteOff(uint8_t note, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept override {
        const uint8_t bytes[3] = {uint8_t(0x80 | channel), note, velocity};
        samplerUnit_->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate + offset, 0, 3, bytes);
    }
    void receivedMIDIController(uint8_t, uint8_t, uint8_t, uint32_t) noexcept override {}
    void receivedMIDIPitchBend(uint16_t, uint8_t, uint32_t) noexcept override {}

    const std::vector<AUInstrumentParameter>& parameters() const override { return records_; }
    std::optional<PlistDictionary> extendedState() const override { return std::nullopt; }
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return tree_; }
    void setParameterTree(std::shared_ptr<platform::AUParameterTree> tree) override { tree_ = std::move(tree); }
    void setupParameterSetters() override {
        // The setter writes the remembered gain as well as both sides of the fader. The getter
        // reads just the remembered gain, so all three have to be written together or the tree
        // would report a value that is not heard.
        records_[0].setSetter([this](float v) {
            gain = v;
            fader_->leftGain = v;
            fader_->rightGain = v;
        });
    }
    void setupParameterGetters() override {
        records_[0].setGetter([this] { return gain.load(); });
    }
    void setupParameterDisplayGetters() override {}
    void createParameterTree() override {
        tree_ = AUParameterTreeExt::treeWithChildren(TestConductor::nodes(auParameters()));
    }
    void setExtendedState(const PlistDictionary&) override {}
    void resetExtendedState() override {}

    Fader& fader() { return *fader_; }
    // Atomic because a scheduled ramp can write it while rendering and the test reads it from
    // outside.
    std::atomic<float> gain{1};

private:
    // The range is 0...1 with a linear taper and no reversal, so normalised and real values are
    // the same here. That is why the test can schedule 0.25 and expect exactly 0.25 at the fader.
    std::vector<AUInstrumentParameter> records_{
        AUInstrumentParameter("Gain", 1, {0, 1}, 1, 0.5f, false, false, "gain", 0)};
    AudioEngine engine_;
    std::shared_ptr<Sampler> sampler_;
    platform::AUAudioUnit* samplerUnit_ = nullptr;  // read on the render thread
    std::shared_ptr<Fader> fader_;
    std::shared_ptr<platform::AUParameterTree> tree_;
    platform::UUID id_;
};

}  // namespace

// A note a host schedules at frame 100 of a 256-frame call sounds from frame 100 on, within the
// sampler's 16-frame control step; a host ramp of the fader's gain reaches its end within the call.
TEST(SamplerConductorUnit, NoteAtFrameHundredAndGainRampEndWithinTheCall) {
    testsupport::ScratchDir dir;
    // A constant level has no zero crossings, so the first output frame that is not zero marks the
    // start of the note. One second of sound outlasts the render calls below.
    writeDC(dir.path("dc.wav"), 0.5f, 44100);
    auto sound = platform::AVAudioFile::forReading(platform::URL::fileURLWithPath(dir.path("dc.wav")));
    auto conductor = std::make_shared<SamplerConductor>(*sound);
    auto unit = std::make_shared<TY5_AUv3_Instrument_AudioUnit>(instrumentDescription(), 0, conductor);
    Host host(unit, 512);

    ASSERT_EQ(host.render(256), platform::noErr);
    scheduleMIDI(*unit, host.now() + 100, {0x90, 69, 127});
    ASSERT_EQ(host.render(256), platform::noErr);
    for (uint32_t c = 0; c < 2; ++c) {
        const auto out = host.channel(c);
        // The frames before the event must be exactly silent. ASSERT stops at the first bad frame
        // instead of reporting up to a hundred.
        for (size_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], 0.0f) << c << " " << i;
        size_t first = 0;
        while (first < out.size() && out[first] == 0.0f) ++first;
        EXPECT_GE(first, 100u) << c;
        // The latest allowed start is 100 plus one 16-frame step. If nothing sounds at all, first
        // stops at 256 and fails here.
        EXPECT_LE(first, 116u) << c;
        EXPECT_GT(out[255], 0.0f) << c;
    }

    // The arguments are start time, ramp length in frames, parameter address and target. The ramp
    // is as long as the next call, so the end value has to be in place when that call returns.
    unit->scheduleParameterBlock()(platform::AUEventSampleTimeImmediate, 256, 0, 0.25f);
    ASSERT_EQ(host.render(256), platform::noErr);
    // The end value is checked at the conductor, in the tree and at both sides of the fader. The
    // comparisons are exact, so the ramp must land on 0.25 and not merely come near it.
    EXPECT_EQ(conductor->gain.load(), 0.25f);
    EXPECT_EQ(unit->parameterTree()->parameter(platform::AUParameterAddress(0))->value(), 0.25f);
    EXPECT_EQ(float(conductor->fader().leftGain), 0.25f);
    EXPECT_EQ(float(conductor->fader().rightGain), 0.25f);
}
