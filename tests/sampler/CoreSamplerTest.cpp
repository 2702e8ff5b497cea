// Key maps, velocity layers, voice allocation, mono and legato, the pedal, all-notes-off and
// the loading of sample data into an engine.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sampler/CoreSampler.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using testsupport::load;
using testsupport::region;
using testsupport::renderEngine;

namespace {

// An engine whose buffers are constant levels, so the output tells which region sounds.
struct Engine {
    CoreSampler e;
    Engine() { e.init(44100); }
    void add(float level, SampleDescriptor d, size_t frames = 44100) { load(e, std::vector<float>(frames, level), d); }
    // The level after the volume ramp of the first chunk.
    float levelOf(unsigned note, unsigned velocity) {
        // Dividing by velocity / 127 undoes the note volume: a 0.1 buffer at velocity 63 renders
        // about 0.0496 and comes back as 0.1. Velocity must not be 0. The stop and the cleared
        // pedalLogic keep this note from affecting the next call.
        e.playNote(note, velocity);
        const auto o = renderEngine(e, 64);
        e.stop(note, true);
        e.pedalLogic = {};
        return o.left[40] / (float(velocity) / 127.0f);
    }
    // A free voice has noteNumber -1, so counting the numbers from 0 up gives the voices in use,
    // silent ones included.
    int soundingVoices() const {
        int n = 0;
        for (const auto& v : e.voice) n += v.noteNumber >= 0;
        return n;
    }
};

}  // namespace

TEST(CoreSamplerKeyMap, RangesVelocityLayersAndBoundaries) {
    Engine s;
    s.add(0.1f, region(48, 40, 60, 0, 63));
    s.add(0.2f, region(48, 40, 60, 64, 127));
    s.add(0.3f, region(72, 55, 80));  // overlaps 55...60
    s.add(0.4f, region(100, 100, 100, 10, 20));
    s.e.buildKeyMap();
    ASSERT_TRUE(s.e.isKeyMapValid);

    EXPECT_EQ(s.e.keyMap[39].size(), 0u);
    EXPECT_EQ(s.e.keyMap[40].size(), 2u);  // lower boundary included
    EXPECT_EQ(s.e.keyMap[58].size(), 3u);  // overlap, in load order
    EXPECT_EQ(s.e.keyMap[58][2], s.e.sampleBufferList[2].get());
    EXPECT_EQ(s.e.keyMap[80].size(), 1u);  // upper boundary included
    EXPECT_EQ(s.e.keyMap[81].size(), 0u);

    struct Case {
        unsigned note, velocity;
        float level;  // 0: silent
    };
    // Velocities 63 and 64 sit on either side of the layer boundary. Key 58 has three regions, and
    // at 127 the second is the first in load order to match, so 0.2 wins over the overlapping 0.3.
    // Key 30 has no region.
    for (const Case& c : {Case{40, 10, 0.1f}, Case{40, 63, 0.1f}, Case{40, 64, 0.2f}, Case{58, 127, 0.2f},
                          Case{70, 1, 0.3f}, Case{100, 127, 0.4f}, Case{100, 15, 0.4f}, Case{30, 100, 0}}) {
        EXPECT_NEAR(s.levelOf(c.note, c.velocity), c.level, 1e-5) << c.note << "/" << c.velocity;
    }
    EXPECT_EQ(s.e.lookupSample(100, 127), s.e.sampleBufferList[3].get()) << "one region plays at any velocity";

    // Two regions whose velocity ranges both miss: silent. A negative bound turns the test off.
    Engine gap;
    gap.add(0.1f, region(60, 0, 127, 0, 10));
    gap.add(0.2f, region(60, 0, 127, 100, 127));
    gap.e.buildKeyMap();
    // Velocity 50 lies between 10 and 100. With two regions on the key the velocity test applies,
    // unlike for the lone region of key 100, and nothing matches.
    EXPECT_EQ(gap.e.lookupSample(60, 50), nullptr);
    // 50 is above the upper bound of 5, yet the region matches because its lower bound is
    // negative. The map is built again so that it lists the new buffer.
    gap.add(0.3f, region(60, 0, 127, -1, 5));
    gap.e.buildKeyMap();
    EXPECT_EQ(gap.e.lookupSample(60, 50), gap.e.sampleBufferList[2].get());

    Engine empty;
    // Building from no samples still gives a valid map; playNote then finds no buffer and takes no
    // voice.
    empty.e.buildKeyMap();
    EXPECT_TRUE(empty.e.isKeyMapValid);
    empty.e.playNote(60, 100);
    EXPECT_EQ(empty.soundingVoices(), 0);
}

TEST(CoreSamplerKeyMap, SimpleMapPicksTheNearestRootInHertz) {
    Engine s;
    // Key ranges of 0 to 0 show that the simple map goes by root alone.
    s.add(0.1f, region(60, 0, 0));
    s.add(0.2f, region(64, 0, 0));
    s.add(0.3f, region(64, 0, 0));
    s.e.buildSimpleKeyMap();
    // Key 62 is two semitones from both roots, but in hertz 293.7 is 32.0 above root 60 (261.6)
    // and 36.0 below root 64 (329.6), so 60 wins.
    EXPECT_EQ(s.e.keyMap[62], std::vector<CoreSampler::SampleBuffer*>{s.e.sampleBufferList[0].get()});
    EXPECT_EQ(s.e.keyMap[63].size(), 2u) << "equal roots are both listed";
    EXPECT_EQ(s.e.keyMap[63][0], s.e.sampleBufferList[1].get());
    EXPECT_EQ(s.e.keyMap[0].size(), 1u);
    EXPECT_EQ(s.e.keyMap[127].size(), 2u);
}

TEST(CoreSamplerVoices, RestrikingReusesTheVoiceAndThe65thNoteIsDropped) {
    Engine s;
    s.add(0.5f, region(60));
    s.e.buildKeyMap();
    s.e.playNote(60, 100);
    renderEngine(s.e, 32);
    // The same key takes over its own voice. The new volume, 50 / 127, is stored at once, while
    // the envelope first fades the old strike.
    s.e.playNote(60, 50);
    EXPECT_EQ(s.soundingVoices(), 1);
    EXPECT_FLOAT_EQ(s.e.voice[0].noteVolume, 50.0f / 127);
    EXPECT_TRUE(s.e.voice[0].ampEnvelope.isPreStarting()) << "fades out before the new strike";

    Engine full;
    full.add(0.01f, region(60));
    full.e.buildKeyMap();
    for (unsigned n = 0; n < 64; ++n) full.e.playNote(n, 100);
    EXPECT_EQ(full.soundingVoices(), 64);
    // Keys 0 to 63 hold all 64 voices and key 100 is not among them, so the note is dropped; no
    // older note is cut off for it.
    full.e.playNote(100, 100);
    EXPECT_EQ(full.soundingVoices(), 64);
    for (const auto& v : full.e.voice) EXPECT_NE(v.noteNumber, 100);
}

TEST(CoreSamplerVoices, VelocityZeroStartsASilentVoice) {
    Engine s;
    s.add(0.5f, region(60));
    s.e.buildKeyMap();
    // Velocity 0 is not read as a note-off here: the voice is in use at volume 0 / 127, so its
    // output is exactly zero.
    s.e.playNote(60, 0);
    EXPECT_EQ(s.soundingVoices(), 1);
    const auto o = renderEngine(s.e, 64);
    EXPECT_EQ(testsupport::peak(o.left), 0.0f);
}

TEST(CoreSamplerMono, RetriggerFallsBackToTheHeldKeyAtVolume100) {
    Engine s;
    s.add(0.5f, region(60));
    s.e.buildKeyMap();
    s.e.isMonophonic = true;
    s.e.playNote(60, 127);
    renderEngine(s.e, 160);
    s.e.playNote(64, 127);
    EXPECT_EQ(s.soundingVoices(), 1);
    EXPECT_EQ(s.e.voice[0].noteNumber, 64);
    EXPECT_TRUE(s.e.voice[0].ampEnvelope.isPreStarting()) << "a fresh envelope after the fade";
    // 480 frames, about 11 ms at 44100 Hz, outlast the fade.
    renderEngine(s.e, 16 * 30);
    EXPECT_FALSE(s.e.voice[0].ampEnvelope.isPreStarting());

    s.e.stopNote(64, false);  // C is still held
    EXPECT_EQ(s.e.voice[0].noteNumber, 60);
    // Both keys were struck at 127, so 100 / 127 shows that the fallback uses a fixed volume and
    // not the velocity of the held key.
    EXPECT_FLOAT_EQ(s.e.voice[0].noteVolume, 100.0f / 127.0f);

    s.e.playNote(67, 127);
    // The voice stays on 67, and its envelope stays in the segment where that strike put it, as
    // nothing has been rendered since.
    s.e.stopNote(60, false);  // a held key that is not sounding
    EXPECT_EQ(s.e.voice[0].noteNumber, 67);
    EXPECT_EQ(s.e.voice[0].ampEnvelope.segmentIndex(), 1);
}

TEST(CoreSamplerMono, LegatoMovesThePitchWithoutReattacking) {
    Engine s;
    s.add(0.5f, region(60));
    s.e.buildKeyMap();
    s.e.isMonophonic = s.e.isLegato = true;
    s.e.glideRate = 0.1f;
    s.e.playNote(60, 100);
    renderEngine(s.e, 320);
    // Segment and buffer position before the second key; legato must leave both as they are, where
    // a retrigger would start a fresh envelope.
    const int segment = s.e.voice[0].ampEnvelope.segmentIndex();
    const double index = s.e.voice[0].cursor.indexPoint;
    s.e.playNote(64, 100);
    EXPECT_EQ(s.e.voice[0].noteNumber, 64);
    EXPECT_EQ(s.e.voice[0].ampEnvelope.segmentIndex(), segment);
    EXPECT_EQ(s.e.voice[0].cursor.indexPoint, index) << "the buffer plays on";
    // The offset is counted from the new note: 60 - 64 = -4 semitones, so the pitch starts at the
    // old key. Nothing has been rendered yet, so the glide has not moved on.
    EXPECT_LT(s.e.voice[0].glideSemitones, -3.9f);
    s.e.stopNote(64, false);
    EXPECT_EQ(s.e.voice[0].noteNumber, 60);
    EXPECT_EQ(s.e.voice[0].ampEnvelope.segmentIndex(), segment);
    EXPECT_GT(s.e.voice[0].glideSemitones, 0.0f) << "glides back down";
    s.e.stopNote(60, false);
    EXPECT_NE(s.e.voice[0].ampEnvelope.segmentIndex(), 5) << "released (no release time: at once)";
}

TEST(CoreSamplerPedal, HeldNotesSustainUntilThePedalRises) {
    Engine s;
    s.add(0.5f, region(60));
    s.e.buildKeyMap();
    // Gives the release a length, so that it shows in the segment index; with no release time a
    // voice ends at once.
    s.e.setADSRReleaseDurationSeconds(0.1f);
    s.e.playNote(60, 100);
    s.e.sustainPedal(true);
    s.e.stopNote(60, false);
    renderEngine(s.e, 16);
    EXPECT_EQ(s.e.voice[0].ampEnvelope.segmentIndex(), 5) << "sustained under the pedal";
    // Key 62 is still down when the pedal rises, so the release goes to 60 alone, whose key went
    // up under the pedal.
    s.e.playNote(62, 100);
    s.e.sustainPedal(false);
    EXPECT_GE(s.e.voice[0].ampEnvelope.segmentIndex(), 6) << "released when the pedal rises";
    EXPECT_EQ(s.e.voice[1].ampEnvelope.segmentIndex(), 5) << "a held key goes on";
    // 8820 frames, 0.2 s, are twice the release time, so voice 0 has ended and is free again.
    renderEngine(s.e, 44100 / 5);
    EXPECT_EQ(s.e.voice[0].noteNumber, -1);
    EXPECT_EQ(s.e.voice[1].noteNumber, 62);
}

TEST(CoreSamplerVoices, StopAllVoicesSilencesTheEngineForGood) {
    Engine s;
    s.add(0.5f, region(60));
    s.e.buildKeyMap();
    s.e.playNote(60, 100);
    s.e.playNote(64, 100);
    s.e.stopAllVoices();
    auto o = renderEngine(s.e, 64);
    EXPECT_EQ(s.soundingVoices(), 0);
    EXPECT_EQ(testsupport::peak(o.left), 0.0f);
    // A strike after stopAllVoices takes no voice either, so the engine stays silent.
    s.e.playNote(67, 100);
    o = renderEngine(s.e, 64);
    EXPECT_EQ(s.soundingVoices(), 0);
    EXPECT_EQ(testsupport::peak(o.left), 0.0f);
}

TEST(CoreSamplerVoices, FilterSettingsAreInaudibleWhileTheFilterIsOff) {
    auto render = [](float cutoff, bool enabled) {
        Engine s;
        s.add(0.0f, region(60));
        auto noise = testsupport::noise(44100, 3);
        // Drops the silent buffer, so the noise is the only region. This comes before buildKeyMap
        // because the map holds plain pointers to the listed buffers.
        s.e.sampleBufferList.clear();
        load(s.e, noise, region(60));
        s.e.buildKeyMap();
        s.e.cutoffMultiple = cutoff;
        s.e.isFilterEnabled = enabled;
        s.e.playNote(60, 100);
        return renderEngine(s.e, 2048).left;
    };
    EXPECT_EQ(render(1, false), render(50, false));
    // Shows that cutoffs 1 and 50 do differ once the filter is on; without this the equality above
    // would prove little.
    EXPECT_NE(render(1, true), render(50, true));
}

TEST(CoreSamplerLoading, LoopPointsFractionsAndWriteBack) {
    struct Case {
        float loopStart, loopEnd, startPoint, endPoint;
        bool looping;
        float expectStart, expectEnd, expectLoopStart, expectLoopEnd;
    };
    // The buffer has 2000 frames, so its last frame is 1999. In the first row the loop points are
    // fractions of the end point: 0.25 * 999 = 249.75. An end point of 0 or past the data becomes
    // 1999. In the last row the NaN loop start falls back to 0 and the loop end of 1e30 is cut to
    // 1999.
    const std::vector<Case> cases = {
        {0.25f, 0.75f, 0, 999, true, 0, 999, 249.75f, 749.25f},
        {100, 0, 0, 0, true, 0, 1999, 100, 1999},        // loop end 0: the last frame
        {5, 3000, 10, 1500, true, 10, 1500, 10, 1500},   // loop kept inside start and end
        {100, 200, 0, 50000, false, 0, 1999, 0, 1999},   // not looping: loop points untouched
        {std::nanf(""), 1e30f, 0, 0, true, 0, 1999, 0, 1999},
    };
    for (const Case& c : cases) {
        CoreSampler e;
        std::vector<float> data(2000, 0.1f);
        SampleDataDescriptor d;
        d.sampleDescriptor = region(60);
        d.sampleDescriptor.isLooping = c.looping;
        d.sampleDescriptor.loopStartPoint = c.loopStart;
        d.sampleDescriptor.loopEndPoint = c.loopEnd;
        d.sampleDescriptor.startPoint = c.startPoint;
        d.sampleDescriptor.endPoint = c.endPoint;
        d.sampleRate = 44100;
        d.sampleCount = 2000;
        d.data = data.data();
        ASSERT_TRUE(e.loadSampleData(d));
        const auto& b = *e.sampleBufferList.back();
        EXPECT_FLOAT_EQ(b.startPoint, c.expectStart) << c.loopStart << "/" << c.loopEnd;
        EXPECT_FLOAT_EQ(b.endPoint, c.expectEnd) << c.loopStart << "/" << c.loopEnd;
        EXPECT_FLOAT_EQ(b.loopStartPoint, c.expectLoopStart) << c.loopStart << "/" << c.loopEnd;
        EXPECT_FLOAT_EQ(b.loopEndPoint, c.expectLoopEnd) << c.loopStart << "/" << c.loopEnd;
        // loadSampleData puts the resolved loop end into the caller's descriptor, so d can be read
        // for it after the call.
        if (c.loopEnd == 0) {
            EXPECT_EQ(d.sampleDescriptor.loopEndPoint, 1999.0f) << "written back";
        }
    }
}

TEST(CoreSamplerLoading, ChannelLayoutsAndUnusableDescriptors) {
    CoreSampler e;
    const std::vector<float> interleaved = {1, -1, 2, -2, 3, -3};
    SampleDataDescriptor d;
    d.sampleRate = 22050;
    d.isInterleaved = true;
    d.channelCount = 2;
    d.sampleCount = 3;
    d.data = interleaved.data();
    ASSERT_TRUE(e.loadSampleData(d));
    const auto& b = *e.sampleBufferList.back();
    // The buffer stores one channel after the other: the three left frames, then the three right
    // ones.
    EXPECT_EQ(std::vector<float>(b.data.get(), b.data.get() + 6), (std::vector<float>{1, 2, 3, -1, -2, -3}));

    // Three interleaved channels keep the first two, read with their own stride.
    const std::vector<float> three = {1, -1, 9, 2, -2, 9};
    // d keeps its rate and interleaving from above. With a stride of 3, frame 1 starts at index 3,
    // so the left values are 1 and 2 and the 9s are skipped.
    d.channelCount = 3;
    d.sampleCount = 2;
    d.data = three.data();
    ASSERT_TRUE(e.loadSampleData(d));
    const auto& c = *e.sampleBufferList.back();
    EXPECT_EQ(c.channelCount, 2);
    EXPECT_EQ(std::vector<float>(c.data.get(), c.data.get() + 4), (std::vector<float>{1, 2, -1, -2}));

    // Non-finite samples never reach a voice.
    const std::vector<float> bad = {std::nanf(""), INFINITY, 0.5f};
    // Fields not set here stay at their defaults, which load. NaN and infinity become 0, and 0.5
    // passes unchanged.
    SampleDataDescriptor m;
    m.sampleCount = 3;
    m.data = bad.data();
    ASSERT_TRUE(e.loadSampleData(m));
    EXPECT_EQ(std::vector<float>(e.sampleBufferList.back()->data.get(), e.sampleBufferList.back()->data.get() + 3),
              (std::vector<float>{0, 0, 0.5f}));

    const size_t before = e.sampleBufferList.size();
    // Each descriptor has one unusable field: a rate of 0 or NaN, no channels, a negative count,
    // no data. A refused load must also leave the buffer list as it was.
    for (auto broken : {SampleDataDescriptor{{}, 0, false, 1, 3, bad.data()}, SampleDataDescriptor{{}, NAN, false, 1, 3, bad.data()},
                        SampleDataDescriptor{{}, 44100, false, 0, 3, bad.data()},
                        SampleDataDescriptor{{}, 44100, false, 1, -5, bad.data()},
                        SampleDataDescriptor{{}, 44100, false, 1, 3, nullptr}}) {
        EXPECT_FALSE(e.loadSampleData(broken));
    }
    EXPECT_EQ(e.sampleBufferList.size(), before);
    e.unloadAllSamples();
    EXPECT_TRUE(e.sampleBufferList.empty());
    // The map points into the buffers, so it cannot stay valid once they are gone.
    EXPECT_FALSE(e.isKeyMapValid);
}
