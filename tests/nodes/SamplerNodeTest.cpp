// The Sampler node: its published parameters, the bytes of its MIDI helpers, and sounds loaded
// through it and rendered offline through the engine.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/AudioEngine.h"
#include "kernels/KernelTable.h"
#include "nodes/Sampler.h"
#include "sampler/SamplerDSP.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

const KernelRegistration recorder{"tnmd", KernelRegistration::create<MIDIRecorderDSP>, "MIDIRecorder", {}};

void writeWav(const std::string& path, const std::vector<float>& mono, int rate = 44100) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_float(f, mono.data(), sf_count_t(mono.size()));
    sf_close(f);
}

SamplerDSP& kernelOf(const Sampler& s) { return *static_cast<SamplerDSP*>(au(s).dsp()); }

// Two DC regions: +0.25 for keys 0-60, -0.25 for keys 61-127, two seconds each.
std::string twoRegionSet(const testsupport::ScratchDir& dir) {
    writeWav(dir.path("a.wav"), std::vector<float>(88200, 0.25f));
    writeWav(dir.path("b.wav"), std::vector<float>(88200, -0.25f));
    return dir.write("set.sfz",
                     "<group> lokey=0 hikey=60 pitch_keycenter=60\n<region> sample=a.wav\n"
                     "<group> lokey=61 hikey=127 pitch_keycenter=64\n<region> sample=b.wav\n");
}

// Offline through the engine, the sampler as the output; renders in 1024-frame slices.
struct OfflineSampler {
    explicit OfflineSampler(std::shared_ptr<Sampler> s) : sampler(std::move(s)) {
        engine.setOutput(sampler);
        engine.startTest(60);
    }
    // Appends `seconds` of the left channel.
    void render(double seconds) {
        auto b = engine.render(seconds);
        ASSERT_TRUE(b);
        left.insert(left.end(), b->floatChannelData()[0], b->floatChannelData()[0] + b->frameLength());
    }
    std::shared_ptr<Sampler> sampler;
    AudioEngine engine;
    std::vector<float> left;
};

bool anyVoiceSounds(const CoreSampler& e) {
    for (const auto& v : e.voice)
        if (v.noteNumber >= 0) return true;
    return false;
}

}  // namespace

TEST(SamplerNode, PublishesThirtyOneParametersAsTheTableGivesThem) {
    using namespace platform;
    constexpr uint32_t R = 0xC2000000u, F = 0xC0000000u;
    constexpr uint32_t gen = 0, st = 10, hz = 8, sec = 4, boo = 2;
    struct Row {
        const char* identifier;
        const char* name;
        AUParameterAddress address;
        float defaultValue, minimum, maximum;
        uint32_t unit, flags;
    };
    // Quirks included: pitchDecayDuration rampable, isLegato generic, pitchADSRSemitones in seconds.
    const Row rows[] = {
        {"masterVolume", "Master Volume", 0, 1, 0, 1, gen, R},
        {"pitchBend", "Pitch bend (semitones)", 1, 0, -24, 24, st, R},
        {"vibratoDepth", "Vibrato Depth", 2, 0, 0, 12, st, R},
        {"vibratoFrequency", "Vibrato Speed (hz)", 3, 5, 0, 200, hz, R},
        {"voiceVibratoDepth", "Voice Vibrato (semitones)", 4, 0, 0, 24, st, R},
        {"voiceVibratoFrequency", "Voice Vibrato speed (Hz)", 5, 5, 0, 200, hz, R},
        {"filterCutoff", "Filter Cutoff", 6, 4, 1, 1000, 7, R},
        {"filterStrength", "Filter Strength", 7, 20, 1, 1000, 25, R},
        {"filterResonance", "Filter Resonance", 8, 0, -20, 20, 13, R},
        {"glideRate", "Glide rate (sec/octave))", 9, 0, 0, 20, gen, R},
        {"attackDuration", "Attack Duration (s)", 10, 0, 0, 10, sec, F},
        {"holdDuration", "Hold Duration (s)", 11, 0, 0, 10, sec, F},
        {"decayDuration", "Decay Duration (s)", 12, 0, 0, 10, sec, F},
        {"sustainLevel", "Sustain Level", 13, 1, 0, 1, gen, F},
        {"releaseDuration", "Release Duration (s)", 15, 0, 0, 10, sec, F},
        {"filterAttackDuration", "Filter Attack Duration (s)", 16, 0, 0, 10, sec, F},
        {"filterDecayDuration", "Filter Decay Duration (s)", 17, 0, 0, 10, sec, F},
        {"filterSustainLevel", "Filter Sustain Level", 18, 1, 0, 1, gen, F},
        {"filterReleaseDuration", "Filter Release Duration (s)", 19, 0, 0, 10, sec, F},
        {"pitchAttackDuration", "Pitch Attack Duration (s)", 22, 0, 0, 10, sec, F},
        {"pitchDecayDuration", "Pitch Decay Duration (s)", 23, 0, 0, 10, sec, R},
        {"pitchSustainLevel", "Pitch Sustain Level", 24, 1, 0, 1, gen, F},
        {"pitchReleaseDuration", "Pitch Release Duration (s)", 25, 0, 0, 10, sec, F},
        {"pitchADSRSemitones", "Pitch EG Amount duration (semitones)", 26, 0, 0, 12, sec, F},
        {"restartVoiceLFO", "restartVoiceLFO", 21, 0, 0, 1, boo, F},
        {"filterEnable", "Filter Enable", 20, 0, 0, 1, boo, F},
        {"loopThruRelease", "loopThruRelease", 27, 0, 0, 1, boo, F},
        {"isMonophonic", "isMonophonic", 28, 0, 0, 1, boo, F},
        {"isLegato", "isLegato", 29, 0, 0, 1, gen, F},
        {"keyTrackingFraction", "Key Tracking", 30, 1, -2, 2, gen, F},
        {"filterEnvelopeVelocityScaling", "Filter Envelope Scaling", 31, 1, 0, 1, gen, F},
    };
    Sampler s;
    const auto params = s.parameters();
    const auto tree = au(s).parameterTree()->allParameters();
    ASSERT_EQ(params.size(), std::size(rows));
    ASSERT_EQ(tree.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const NodeParameterDef& d = params[i]->def();
        EXPECT_EQ(d.identifier, r.identifier) << i;
        EXPECT_EQ(d.name, r.name) << i;
        EXPECT_EQ(d.address, r.address) << r.identifier;
        EXPECT_EQ(d.defaultValue, r.defaultValue) << r.identifier;
        EXPECT_EQ(d.range.lower, r.minimum) << r.identifier;
        EXPECT_EQ(d.range.upper, r.maximum) << r.identifier;
        EXPECT_EQ(d.unit, r.unit) << r.identifier;
        EXPECT_EQ(d.flags, r.flags) << r.identifier;
        // The unit's tree carries the same, in the same order.
        EXPECT_EQ(tree[i]->identifier(), r.identifier);
        EXPECT_EQ(tree[i]->displayName(), r.name);
        EXPECT_EQ(tree[i]->address(), r.address);
        EXPECT_EQ(tree[i]->minValue(), r.minimum);
        EXPECT_EQ(tree[i]->maxValue(), r.maximum);
        EXPECT_EQ(tree[i]->unit(), r.unit);
        EXPECT_EQ(tree[i]->flags(), r.flags);
    }
    // The definitions are the node type's: a second node has the same ones.
    EXPECT_EQ(&Sampler::pitchDecayDurationDef(), &Sampler::pitchDecayDurationDef());
    Sampler other;
    EXPECT_EQ(other.parameters()[30]->def().address, 31u);
    // Nothing was written: the kernel keeps its own start value where it differs from the definition.
    EXPECT_EQ(kernelOf(s).getParameter(samplerFilterEnvelopeVelocityScaling), 0.0f);
    EXPECT_TRUE(s.connections().empty());
}

TEST(SamplerNode, ValuesAreClampedToTheirRanges) {
    Sampler s;
    s.filterCutoff = 0;
    s.masterVolume = 2;
    s.keyTrackingFraction = -5;
    EXPECT_EQ(float(s.filterCutoff), 1.0f);
    EXPECT_EQ(float(s.masterVolume), 1.0f);
    EXPECT_EQ(float(s.keyTrackingFraction), -2.0f);
    EXPECT_EQ(kernelOf(s).getParameter(samplerFilterCutoff), 1.0f);
}

TEST(SamplerNode, MIDIHelpersSendTheirBytesAtTheUnit) {
    Sampler s;
    // The node's unit replaced by one that records what it is handed.
    auto probe = instantiate(KernelUnitForm::instrument, "tnmd");
    s.setAvAudioNode(probe);
    s.play(61, 100, 2);
    s.stop(61, 2);
    s.silence();
    s.sustainPedal(true);
    s.sustainPedal(false);
    s.play(60, 90, 16);  // no such channel: nothing sent
    UnitRender r(s);
    ASSERT_TRUE(r.render(64));
    const auto& rec = *static_cast<MIDIRecorderDSP*>(tessalyAU(*probe).dsp());
    const std::vector<std::array<uint8_t, 3>> expected = {
        {0x92, 61, 100}, {0x82, 61, 0}, {0xB0, 123, 127}, {0xB0, 64, 127}, {0xB0, 64, 0}};
    ASSERT_EQ(rec.count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rec.seen[i], expected[i]) << i;
}

TEST(SamplerNode, TwoRegionSetPlaysTheRightRegionAndReleasesInTime) {
    testsupport::ScratchDir dir;
    auto s = std::make_shared<Sampler>(platform::URL::fileURLWithPath(twoRegionSet(dir)));
    s->releaseDuration = 0.5f;
    OfflineSampler o(s);
    for (uint8_t note : {uint8_t(60), uint8_t(64)}) {
        o.left.clear();
        s->play(note, 127);
        o.render(0.2);
        const float expected = note == 60 ? 0.25f : -0.25f;
        // From the end of the first control step on, once the volume ramp is up.
        for (size_t i = 64; i < o.left.size(); ++i) ASSERT_NEAR(o.left[i], expected, 1e-3) << int(note) << " " << i;
        s->stop(note);
        o.render(0.7);
        // The release ends within its duration plus one 16-frame control step.
        const size_t releaseStart = 8820, end = releaseStart + 22050 + 16;
        EXPECT_GT(std::fabs(o.left[releaseStart + 4410]), 0.25f * 0.1f);
        for (size_t i = end; i < o.left.size(); ++i)
            ASSERT_LT(testsupport::toDecibels(std::fabs(o.left[i]) / 0.25), -60.0) << int(note) << " " << i;
        EXPECT_FALSE(anyVoiceSounds(*kernelOf(*s).currentEngine())) << int(note);
    }
}

TEST(SamplerNode, AnAudioFileLoadKeysEveryNoteAndVelocityToItsSample) {
    testsupport::ScratchDir dir;
    writeWav(dir.path("one.wav"), testsupport::sine(4410, 440, 44100));
    auto file = platform::AVAudioFile::forReading(platform::URL::fileURLWithPath(dir.path("one.wav")));
    auto s = std::make_shared<Sampler>();
    s->load(*file);
    OfflineSampler o(s);
    o.render(0.01);
    CoreSampler& e = *kernelOf(*s).currentEngine();
    ASSERT_EQ(e.sampleBufferList.size(), 1u);
    const auto* only = e.sampleBufferList[0].get();
    EXPECT_GE(only->endPoint, 4409.0f);
    for (unsigned note = 0; note < 128; ++note)
        for (unsigned velocity : {0u, 1u, 64u, 127u}) ASSERT_EQ(e.lookupSample(note, velocity), only) << note;
    // Root note 64 under a 440 Hz reference: key 69 (440 Hz) plays the file at its own pitch.
    o.left.clear();
    s->play(69, 127);
    o.render(0.09);
    const std::vector<float> window(o.left.begin() + 256, o.left.begin() + 256 + 2048);
    EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(window, 44100, 300, 600), 440), 0, 5);
}

TEST(SamplerNode, ALoadKeepsTheNodesParameterValues) {
    testsupport::ScratchDir dir;
    const std::string sfz = twoRegionSet(dir);
    auto s = std::make_shared<Sampler>();
    s->attackDuration = 0.2f;
    s->isMonophonic = 1;
    s->filterCutoff = 8;
    s->loadSFZ(platform::URL::fileURLWithPath(sfz));
    OfflineSampler o(s);
    s->play(60, 127);
    o.render(0.4);
    EXPECT_FLOAT_EQ(float(s->attackDuration), 0.2f);
    EXPECT_EQ(float(s->isMonophonic), 1.0f);
    EXPECT_EQ(float(s->filterCutoff), 8.0f);
    CoreSampler& e = *kernelOf(*s).currentEngine();
    EXPECT_FLOAT_EQ(e.getADSRAttackDurationSeconds(), 0.2f);
    EXPECT_TRUE(e.isMonophonic);
    // The attack is heard: low at 10 ms, part way up at 0.1 s, full after 0.2 s.
    EXPECT_LT(std::fabs(o.left[441]), 0.25f * 0.15f);
    EXPECT_GT(std::fabs(o.left[4410]), 0.25f * 0.3f);
    EXPECT_LT(std::fabs(o.left[4410]), 0.25f * 0.9f);
    EXPECT_NEAR(std::fabs(o.left[13230]), 0.25f, 1e-3);
}

TEST(SamplerData, IsMoveOnlyAndItsHandOverConsumesIt) {
    static_assert(!std::is_copy_constructible_v<SamplerData>);
    static_assert(!std::is_copy_assignable_v<SamplerData>);
    static_assert(std::is_nothrow_move_constructible_v<SamplerData>);
    testsupport::ScratchDir dir;
    Sampler s;
    SamplerData data(platform::URL::fileURLWithPath(twoRegionSet(dir)));
    CoreSampler* engine = data.coreDataRef();
    ASSERT_NE(engine, nullptr);
    s.update(std::move(data));
    // The record is empty: nothing more can be loaded into the engine the kernel now owns.
    EXPECT_EQ(data.coreDataRef(), nullptr);  // NOLINT(bugprone-use-after-move): the point of the test
    data.buildKeyMap();
    s.update(std::move(data));  // an empty record hands nothing over
    UnitRender r(s);
    ASSERT_TRUE(r.render(64));
    EXPECT_EQ(kernelOf(s).currentEngine(), engine);
    // A record that is never handed over frees its own engine (the sanitizer build sees a leak otherwise).
    SamplerData unused(std::vector<std::pair<SampleDescriptor, std::shared_ptr<platform::AVAudioFile>>>{});
    EXPECT_TRUE(unused.coreDataRef()->sampleBufferList.empty());
}
