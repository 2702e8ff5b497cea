// The "samp" kernel: registration, chunking, parameters, MIDI, engine hand-over and the
// real-time rules of its render path.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Helpers.h"
#include "kernels/DSPBase.h"
#include "sampler/SamplerDSP.h"
#include "sampler/SamplerEntryPoints.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using testsupport::KernelDriver;
using testsupport::region;

namespace {

// Builds an engine with one constant-level sample, so the output shows the gain applied to it and
// nothing of the waveform or the playback position. The key map is built after the load, since it
// is made from the regions already loaded. The caller owns the result and either moves it into
// updateCoreSampler or releases it to tySamplerUpdateCoreSampler.
std::unique_ptr<CoreSampler> dcEngine(float level, size_t frames = 44100, int root = 60) {
    auto e = std::make_unique<CoreSampler>();
    testsupport::load(*e, std::vector<float>(frames, level), region(root));
    e->buildKeyMap();
    return e;
}

}  // namespace

// The position of a name in the list is its parameter address, so inserting or reordering a
// parameter breaks this test. MasterVolume must resolve to 0 and RampDuration to 32.
TEST(SamplerKernel, RegistersItsCodeAndThirtyThreeNamesInOrder) {
    const std::vector<std::string> names = {
        "MasterVolume", "PitchBend", "VibratoDepth", "VibratoFrequency", "VoiceVibratoDepth",
        "VoiceVibratoFrequency", "FilterCutoff", "FilterStrength", "FilterResonance", "GlideRate",
        "AttackDuration", "HoldDuration", "DecayDuration", "SustainLevel", "ReleaseHoldDuration",
        "ReleaseDuration", "FilterAttackDuration", "FilterDecayDuration", "FilterSustainLevel",
        "FilterReleaseDuration", "FilterEnable", "RestartVoiceLFO", "PitchAttackDuration", "PitchDecayDuration",
        "PitchSustainLevel", "PitchReleaseDuration", "PitchADSRSemitones", "LoopThruRelease", "Monophonic", "Legato",
        "KeyTrackingFraction", "FilterEnvelopeVelocityScaling", "RampDuration"};
    ASSERT_EQ(names.size(), 33u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(tyGetParameterAddress(("SamplerParameter" + names[i]).c_str()), i) << names[i];
    // The factory returns an owning raw pointer. The unique_ptr deletes it through DSPBase at the
    // end of the test, and the cast proves which kernel the code is registered to.
    std::unique_ptr<DSPBase> k(tyCreateDSP(fourCC("samp")));
    ASSERT_NE(dynamic_cast<SamplerDSP*>(k.get()), nullptr);
}

TEST(SamplerKernel, ParametersStoreReadBackAndReachTheEngine) {
    SamplerDSP k;
    KernelDriver d(k);
    struct Case {
        AUParameterAddress address;
        float set, readBack;
    };
    // Switches read back as exactly 0 or 1: 0.7 becomes 1 and 0.2 becomes 0. The other values lie
    // inside their ranges and come back as written, -2 for key tracking being the lower end of its
    // range.
    const std::vector<Case> cases = {
        {samplerFilterResonance, 6, 6},  {samplerMonophonic, 0.7f, 1},   {samplerLegato, 0.2f, 0},
        {samplerFilterEnable, 1, 1},     {samplerAttackDuration, 0.25f, 0.25f},
        {samplerSustainLevel, 0.4f, 0.4f}, {samplerMasterVolume, 0.5f, 0.5f}, {samplerKeyTrackingFraction, -2, -2},
    };
    for (const Case& c : cases) {
        k.setParameter(c.address, c.set, false);
        EXPECT_NEAR(k.getParameter(c.address), c.readBack, 1e-4) << c.address;
    }
    // Address 40 lies past the last parameter, 32. Writing it must have no effect and reading it
    // gives 0.
    k.setParameter(40, 3, false);
    EXPECT_EQ(k.getParameter(40), 0.0f);
    // The 0.5 written by the table above must survive the NaN, which checks that the value is
    // dropped and not clamped to an end of the range.
    k.setParameter(samplerMasterVolume, std::nanf(""), false);
    EXPECT_EQ(k.getParameter(samplerMasterVolume), 0.5f) << "non-finite values are ignored";

    // The engine's own fields are compared only after a render. These settings were written with
    // the immediate flag off, so the exact comparison of the master volume also shows that no ramp
    // is still under way after these 32 frames.
    d.render(32);
    CoreSampler& e = *k.currentEngine();
    // The engine holds resonance as a linear factor that falls as the decibels rise: 6 dB becomes
    // 10^(-6/20), about 0.501.
    EXPECT_NEAR(e.linearResonance, 0.501f, 1e-3);
    EXPECT_TRUE(e.isMonophonic);
    EXPECT_FALSE(e.isLegato);
    EXPECT_TRUE(e.isFilterEnabled);
    EXPECT_NEAR(e.getADSRAttackDurationSeconds(), 0.25f, 1e-5);
    EXPECT_FLOAT_EQ(e.getADSRSustainFraction(), 0.4f);
    EXPECT_EQ(e.masterVolume, 0.5f);
    EXPECT_EQ(e.keyTracking, -2.0f);

    k.setParameter(samplerRampDuration, 0.5f, false);
    EXPECT_FLOAT_EQ(k.getParameter(samplerRampDuration), 0.5f);
    // A kernel that has been initialised but never rendered must convert the ramp duration between
    // seconds and frames just as well.
    SamplerDSP fresh;
    fresh.init(2, 44100);
    fresh.setParameter(samplerRampDuration, 0.5f, false);
    EXPECT_FLOAT_EQ(fresh.getParameter(samplerRampDuration), 0.5f);  // 22,050 frames / 44,100
}

TEST(SamplerKernel, ValuesOutsideTheRangesAreClampedToThem) {
    // Every parameter but the ramp duration: far outside reads back as the nearest end.
    const float ends[][2] = {
        {0, 1},  {-24, 24}, {0, 12}, {0, 200}, {0, 24}, {0, 200}, {1, 1000}, {1, 1000}, {-20, 20}, {0, 20}, {0, 10},
        {0, 10}, {0, 10},   {0, 1},  {0, 10},  {0, 10}, {0, 10},  {0, 10},   {0, 1},    {0, 10},   {0, 1},  {0, 1},
        {0, 10}, {0, 10},   {0, 1},  {0, 10},  {0, 12}, {0, 1},   {0, 1},    {0, 1},    {-2, 2},   {0, 1}};
    SamplerDSP k;
    // The table has one row for each address from 0 to 31, in address order. The ramp duration at
    // 32 ends the loop and has no row, so a new parameter placed before it needs a row here too.
    for (AUParameterAddress a = 0; a < samplerRampDuration; ++a) {
        // 1e30 is huge but finite, so it is clamped and not ignored as a NaN is. The immediate
        // flag makes the value read back the end of the range itself and not a point on a ramp.
        k.setParameter(a, 1e30f, true);
        EXPECT_NEAR(k.getParameter(a), ends[a][1], 1e-3) << a;
        k.setParameter(a, -1e30f, true);
        EXPECT_NEAR(k.getParameter(a), ends[a][0], 1e-3) << a;
    }

    // A huge master volume or sustain plays as the largest one.
    auto peakWith = [](AUParameterAddress a, float value) {
        // Each measurement uses a new kernel and engine, so no envelope, ramp or sounding voice
        // from one value can colour the next.
        SamplerDSP kernel;
        KernelDriver d(kernel);
        kernel.updateCoreSampler(dcEngine(0.5f));
        kernel.setParameter(a, value, true);
        d.midi(0x90, 60, 127);
        return testsupport::peak(d.renderLong(8192));
    };
    for (AUParameterAddress a : {samplerMasterVolume, samplerSustainLevel}) {
        // The upper end of both ranges is 1, so this is the reference peak. The check against 0.1
        // keeps the comparison from passing with silence on both sides.
        const double largest = peakWith(a, 1);
        EXPECT_GT(largest, 0.1) << a;
        EXPECT_NEAR(peakWith(a, 1e30f), largest, 1e-6) << a;
    }
}

TEST(SamplerKernel, RendersInChunksOfSixteenFrames) {
    SamplerDSP k;
    KernelDriver d(k);
    // The entry point takes a raw pointer and the kernel becomes its owner, hence release() and
    // not get(), which would leave two owners.
    tySamplerUpdateCoreSampler(&k, dcEngine(1.0f).release());
    d.midi(0x90, 60, 127);
    // 37 frames split into chunks of 16, 16 and 5. With a sample of constant 1 and velocity 127
    // the output is the volume itself: frame 0 gives 1/16, frame 15 gives 1, and the rest stay at
    // 1.
    const auto& o = d.render(37);
    // The volume ramps to the envelope level across each chunk: 16 steps, then flat.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(o[0][size_t(i)], float(i + 1) / 16, 1e-6) << i;
    for (int i = 16; i < 37; ++i) EXPECT_FLOAT_EQ(o[0][size_t(i)], 1.0f) << i;
    EXPECT_EQ(o[0], o[1]);
    // One vibrato step per chunk: 16 + 16 + 5 is three.
    const CoreSampler& e = *k.currentEngine();
    // The vibrato phase advances by frequency over control rate: 5 / 2756.25 is about 0.00181 a
    // step, so about 0.00544 after three. The last chunk has taken its full step although only 5
    // of its frames were rendered.
    EXPECT_NEAR(e.vibratoLFO.phase, 3 * 5.0 / (44100.0 / 16), 1e-6);
}

TEST(SamplerKernel, MIDIMessagesDriveTheEngine) {
    SamplerDSP k;
    KernelDriver d(k);
    tySamplerUpdateCoreSampler(&k, dcEngine(0.5f).release());
    // This render swaps the new engine in. Taking the reference any earlier would bind it to the
    // engine being replaced. It stays good until the hand-over near the end of the test, after
    // which it is not used.
    d.render(16);
    CoreSampler& e = *k.currentEngine();
    // The low half of the status byte is the channel, so 0x95 is a note-on on the sixth channel
    // and must act like 0x90.
    d.midi(0x95, 60, 100);  // any channel
    d.render(16);
    EXPECT_EQ(e.voice[0].noteNumber, 60);
    // Controller 64 is the sustain pedal. The two values sit on either side of the switching
    // point: 64 is down and 63 is up. The release comes on another channel, so the pedal state is
    // shared by all channels.
    d.midi(0xB0, 64, 64);
    d.render(16);
    EXPECT_TRUE(e.pedalLogic.pedalIsDown);
    d.midi(0xB3, 64, 63);
    d.render(16);
    EXPECT_FALSE(e.pedalLogic.pedalIsDown);
    d.midi(0x90, 60, 0);  // not a note-off: a restart at volume 0
    d.render(16);
    EXPECT_EQ(e.voice[0].noteNumber, 60);
    EXPECT_EQ(e.voice[0].noteVolume, 0.0f);
    d.midi(0x90, 200, 100);  // data bytes above 127 are ignored
    d.midi(0xE0, 0, 64);
    d.render(16);
    // A note number of -1 marks a voice without a note. Had note 200 been accepted, it would have
    // taken this second voice, since the first still holds note 60.
    EXPECT_EQ(e.voice[1].noteNumber, -1);
    d.midi(0x80, 60, 99);
    d.render(16);
    EXPECT_NE(e.voice[0].ampEnvelope.segmentIndex(), 5);

    // Controller 123 is all notes off. Here it also keeps the engine from starting new notes, so
    // note 62, sent afterwards, yields 64 silent frames. Only a newly handed-over engine lifts
    // this.
    d.midi(0xB0, 123, 0);
    d.render(16);
    d.midi(0x90, 62, 100);
    const auto& o = d.render(64);
    EXPECT_EQ(testsupport::peak(o[0]), 0.0f) << "silent until the next engine";
    tySamplerUpdateCoreSampler(&k, dcEngine(0.5f).release());
    d.midi(0x90, 62, 100);
    // The first 32 frames bring in the engine and carry the note through its opening ramp. The
    // level is then measured on the 32 frames after them.
    d.render(32);
    EXPECT_GT(testsupport::peak(d.render(32)[0]), 0.1) << "a new engine plays again";
}

TEST(SamplerKernel, HandOverCarriesEverySettingAndLaterSettingsReachThePendingEngine) {
    SamplerDSP k;
    KernelDriver d(k);
    struct Setting {
        AUParameterAddress address;
        float value;
    };
    // The order must match the order of the getters in the snapshot below, because the two lists
    // are compared by index. All parameters but the ramp duration are present, and the eleven
    // durations all differ, so a value copied into the wrong duration shows up.
    const std::vector<Setting> settings = {
        {samplerAttackDuration, 0.1f},   {samplerHoldDuration, 0.2f},       {samplerDecayDuration, 0.3f},
        {samplerSustainLevel, 0.4f},     {samplerReleaseHoldDuration, 0.5f}, {samplerReleaseDuration, 0.6f},
        {samplerFilterAttackDuration, 0.7f}, {samplerFilterDecayDuration, 0.8f}, {samplerFilterSustainLevel, 0.9f},
        {samplerFilterReleaseDuration, 1.1f}, {samplerPitchAttackDuration, 1.2f}, {samplerPitchDecayDuration, 1.3f},
        {samplerPitchSustainLevel, 0.2f}, {samplerPitchReleaseDuration, 1.4f}, {samplerFilterEnable, 1},
        {samplerRestartVoiceLFO, 1},     {samplerLoopThruRelease, 1},       {samplerMonophonic, 1},
        {samplerLegato, 1},              {samplerKeyTrackingFraction, 0.3f}, {samplerFilterEnvelopeVelocityScaling, 0.6f},
        {samplerMasterVolume, 0.8f},     {samplerPitchBend, 2},             {samplerVibratoDepth, 1},
        {samplerVibratoFrequency, 7},    {samplerVoiceVibratoDepth, 0.5f},  {samplerVoiceVibratoFrequency, 3},
        {samplerFilterCutoff, 9},        {samplerFilterStrength, 30},       {samplerFilterResonance, 6},
        {samplerGlideRate, 0.25f},       {samplerPitchADSRSemitones, 4},
    };
    for (const Setting& s : settings) k.setParameter(s.address, s.value, false);
    d.render(16);
    // Flattens the engine's settings into one vector of floats, switches as 0 or 1, so two engines
    // can be compared in one expression. A new setting needs an entry both here and in the list
    // above, at the same index.
    auto snapshot = [](const CoreSampler& e) {
        return std::vector<float>{e.getADSRAttackDurationSeconds(), e.getADSRHoldDurationSeconds(),
                                  e.getADSRDecayDurationSeconds(), e.getADSRSustainFraction(),
                                  e.getADSRReleaseHoldDurationSeconds(), e.getADSRReleaseDurationSeconds(),
                                  e.getFilterAttackDurationSeconds(), e.getFilterDecayDurationSeconds(),
                                  e.getFilterSustainFraction(), e.getFilterReleaseDurationSeconds(),
                                  e.getPitchAttackDurationSeconds(), e.getPitchDecayDurationSeconds(),
                                  e.getPitchSustainFraction(), e.getPitchReleaseDurationSeconds(),
                                  float(e.isFilterEnabled), float(e.restartVoiceLFO), float(e.loopThruRelease),
                                  float(e.isMonophonic), float(e.isLegato), e.keyTracking,
                                  e.filterEnvelopeVelocityScaling, e.masterVolume, e.pitchOffset, e.vibratoDepth,
                                  e.vibratoFrequency, e.voiceVibratoDepth, e.voiceVibratoFrequency, e.cutoffMultiple,
                                  e.cutoffEnvelopeStrength, e.linearResonance, e.glideRate, e.pitchADSRSemitones};
    };
    const auto before = snapshot(*k.currentEngine());
    // Every setting is found in the engine as written except resonance, which is stored as its
    // linear factor: 6 dB gives 10^-0.3, about 0.501.
    for (size_t i = 0; i < settings.size(); ++i)
        EXPECT_NEAR(before[i], settings[i].address == samplerFilterResonance ? std::pow(10.0f, -0.3f) : settings[i].value,
                    1e-4)
            << settings[i].address;

    auto next = dcEngine(0.5f);
    // The move below hands ownership to the kernel, so the address is noted first. It stays valid
    // because the kernel keeps the engine while it is pending or playing, and no further hand-over
    // follows.
    CoreSampler* incoming = next.get();
    k.updateCoreSampler(std::move(next));
    // No render has run since the hand-over, so the settings must have been copied by the
    // hand-over call itself and not by the later swap.
    EXPECT_EQ(snapshot(*incoming), before) << "copied at hand-over";
    EXPECT_FALSE(incoming->stoppingAllVoices);

    // Set after the hand-over, before the render that swaps the engine in.
    k.setParameter(samplerReleaseDuration, 2.5f, false);
    k.setParameter(samplerLegato, 0, false);
    d.render(16);
    // Fatal on failure, because the checks after it would otherwise describe an engine that is not
    // the one playing.
    ASSERT_EQ(k.currentEngine(), incoming);
    EXPECT_NEAR(incoming->getADSRReleaseDurationSeconds(), 2.5f, 1e-4);
    EXPECT_FALSE(incoming->isLegato);
    EXPECT_NEAR(k.getParameter(samplerReleaseDuration), 2.5f, 1e-4);
}

// The load and the release time both arrive before the sample rate is known, so init has to pass
// the rate on to an engine that is already waiting and keep its times the same in seconds.
TEST(SamplerKernel, AnEngineHandedOverBeforeInitPlaysAtTheRateInitGives) {
    SamplerDSP k;
    tySamplerUpdateCoreSampler(&k, dcEngine(0.5f).release());
    k.setParameter(samplerReleaseDuration, 1.0f, false);
    KernelDriver d(k, 2, 48000);  // init at 48 kHz after the load
    d.render(16);
    const CoreSampler& e = *k.currentEngine();
    EXPECT_EQ(e.currentSampleRate, 48000.0f);
    // Envelopes advance once per 16-frame chunk, so their rate is 48000 / 16 = 3000 steps a
    // second. The release of 1 second must therefore span 3000 steps, not the number that fits
    // another rate.
    EXPECT_FLOAT_EQ(e.ampEnvelopeParameters.sampleRate, 3000.0f);
    EXPECT_NEAR(e.getADSRReleaseDurationSeconds(), 1.0f, 1e-5);
    EXPECT_EQ(e.voice[0].samplingRate, 48000.0f);
}

TEST(SamplerKernel, RetiredEnginesAreFreedAtTheNextHandOverAndTheirNumberStaysBounded) {
    SamplerDSP k;
    KernelDriver d(k);
    // A kernel starts with an engine of its own, so the count is 1 before the first hand-over.
    EXPECT_EQ(k.recordCount(), 1u);
    // Two hand-overs without a render: the second plays, the first never does.
    tySamplerUpdateCoreSampler(&k, dcEngine(0.25f).release());
    CoreSampler* second = tyCoreSamplerCreate();
    testsupport::load(*second, std::vector<float>(44100, 0.75f), region(60));
    second->buildKeyMap();
    tySamplerUpdateCoreSampler(&k, second);
    // The two records are the kernel's first engine, still current because nothing has rendered,
    // and the second one waiting to be swapped in.
    EXPECT_EQ(k.recordCount(), 2u) << "the engine that was never taken is freed at once";
    d.midi(0x90, 60, 127);
    d.render(32);
    EXPECT_EQ(k.currentEngine(), second);
    // By this second render the opening ramp is over, so frame 8 shows the sample's plain level:
    // 0.75 from the second engine and not 0.25 from the first.
    EXPECT_NEAR(d.render(16)[0][8], 0.75f, 1e-5);

    // Not rendering at all: loads never pile up.
    for (int i = 0; i < 50; ++i) {
        tySamplerUpdateCoreSampler(&k, dcEngine(0.1f, 64).release());
        // Three is the bound because there can be at most one playing, one pending and one retired
        // engine.
        EXPECT_LE(k.recordCount(), 3u);
    }
    // Rendering between loads: the retired engine goes at the next hand-over.
    for (int i = 0; i < 50; ++i) {
        tySamplerUpdateCoreSampler(&k, dcEngine(0.1f, 64).release());
        d.render(16);
        EXPECT_LE(k.recordCount(), 3u);
    }
    // The last render left one playing and one retired engine. This hand-over frees the retired
    // one and adds a pending one, so the count stays at 2.
    tySamplerUpdateCoreSampler(&k, dcEngine(0.1f, 64).release());
    EXPECT_EQ(k.recordCount(), 2u);  // the playing one and the pending one
}

TEST(SamplerKernel, OneOutputChannelGetsTheMixAndOtherChannelsAreCleared) {
    SamplerDSP mono;
    KernelDriver m(mono, 1);
    auto stereo = std::make_unique<CoreSampler>();
    const std::vector<float> lr = {0.2f, 0.6f};
    std::vector<float> interleaved;
    // Appends the left and right pair 4410 times, which makes 8820 floats. The descriptor's
    // sampleCount is counted per channel, hence 4410, and its data field only points into this
    // vector, which must live through the load.
    for (int i = 0; i < 4410; ++i) interleaved.insert(interleaved.end(), lr.begin(), lr.end());
    SampleDataDescriptor data;
    data.sampleDescriptor = region(60);
    data.isInterleaved = true;
    data.channelCount = 2;
    data.sampleCount = 4410;
    data.data = interleaved.data();
    stereo->loadSampleData(data);
    stereo->buildKeyMap();
    mono.updateCoreSampler(std::move(stereo));
    m.midi(0x90, 60, 127);
    const auto& o = m.render(64);
    // The single output is the mean of the two channels: (0.2 + 0.6) / 2 = 0.4. Frame 40 lies
    // beyond the opening ramp of the first 16 frames.
    EXPECT_NEAR(o[0][40], 0.4f, 1e-6);

    SamplerDSP four;
    KernelDriver f(four, 4);
    const auto& q = f.render(32);
    for (const auto& channel : q) EXPECT_EQ(testsupport::peak(channel), 0.0f);
}

TEST(SamplerKernel, RenderingSixtyFourVoicesWithHandOversAndParameterChangesAllocatesNothing) {
    SamplerDSP k;
    KernelDriver d(k);
    k.setParameter(samplerFilterEnable, 1, false);
    k.setParameter(samplerVoiceVibratoDepth, 0.3f, false);
    // The samples are long enough to outlast the test. The highest key, 93, lies 33 semitones
    // above the root and plays about 6.7 times as fast, so the roughly 5,600 frames rendered use
    // up some 38,000 of the 200,000, a little more with the bend.
    k.updateCoreSampler(dcEngine(0.01f, 200000));
    // Built ahead of the counted sections, since creating an engine and loading its sample
    // allocate.
    auto pending = dcEngine(0.01f, 200000);
    d.render(16);
    for (int n = 0; n < 64; ++n) d.midi(0x90, uint8_t(30 + n), 100);
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        d.render(512);
        for (int i = 0; i < 20; ++i) {
            k.setParameter(samplerAttackDuration, 0.01f * float(i), false);
            k.setParameter(samplerPitchBend, 0.1f * float(i), false);
            // The loop strikes keys 30 to 49 again while releasing keys 40 to 59, and flips the
            // pedal on every pass, so restarts, releases and pedal changes all run inside the
            // counted section.
            d.midi(0x90, uint8_t(30 + i), 90);
            d.midi(0x80, uint8_t(40 + i), 0);
            d.midi(0xB0, 64, i % 2 ? 127 : 0);
            d.render(256);
        }
    }
    // Guards against a pass without load. Keys 40 to 49 are released in the first ten passes and
    // struck again in the last ten, which leaves only 50 to 59 released. 54 of the 64 keys are
    // thus still held, above the 50 asked for.
    int sounding = 0;
    for (const auto& v : k.currentEngine()->voice) sounding += v.noteNumber >= 0;
    EXPECT_GE(sounding, 50);
    k.updateCoreSampler(std::move(pending));  // off the counted thread
    {
        // The first render after a hand-over does the swap, so it gets a counted section of its
        // own. The retired engine must not be freed here but at a later hand-over.
        testsupport::CountAllocationsScope scope;
        d.midi(0x90, 60, 100);
        d.render(512);  // the swap itself
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
}

// Sized to run in about a second: 200 small engines, a render thread and a parameter thread.
TEST(SamplerKernel, HandOversRaceRenderingAndParameterChangesSafely) {
    SamplerDSP k;
    KernelDriver d(k);
    std::atomic<bool> done{false};
    std::atomic<size_t> maxRecords{0};
    std::thread render([&] {
        uint8_t note = 30;
        while (!done.load()) {
            d.midi(0x90, note, 100);
            d.midi(0x80, uint8_t(note - 5), 0);
            // Keeps the note within 30 to 89: 30 is followed by 67, then 44, then 81. The note-off
            // five keys lower therefore never drops below 25, and the unsigned byte cannot wrap.
            note = uint8_t(30 + (note + 7) % 60);
            const auto& o = d.render(128);
            // A fatal assertion returns only from the function it stands in, so a failure ends
            // this thread's loop while the others run on and the joins still complete.
            for (float x : o[0]) ASSERT_TRUE(std::isfinite(x));
        }
    });
    std::thread parameters([&] {
        float v = 0;
        while (!done.load()) {
            // Sweeps every address, the ramp duration included, with a slowly changing value from
            // 0 up to but not including 1, so writes and reads overlap both rendering and
            // hand-overs.
            for (AUParameterAddress a = 0; a < samplerParameterCount; ++a) {
                k.setParameter(a, std::fmod(v, 1.0f), false);
                (void)k.getParameter(a);
            }
            v += 0.013f;
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto e = std::make_unique<CoreSampler>();
        testsupport::load(*e, testsupport::noise(512, unsigned(i)), region(60, 0, 127));
        e->buildKeyMap();
        k.updateCoreSampler(std::move(e));
        // Only this thread hands engines over and writes the maximum. Sampling right after each
        // hand-over catches the count just after a pending engine has been added.
        maxRecords = std::max(maxRecords.load(), k.recordCount());
        std::this_thread::yield();
    }
    // Must come before the joins, because both threads loop until they see it.
    done = true;
    render.join();
    parameters.join();
    EXPECT_LE(maxRecords.load(), 3u);
}

namespace {

using testsupport::TimedMessage;

// A looping region of 37 frames under key 64 and below, and a 300-frame one-shot above it:
// loops wrap inside chunks and a voice ends in the middle of one.
std::unique_ptr<CoreSampler> loopAndOneShotEngine() {
    auto e = std::make_unique<CoreSampler>();
    std::vector<float> loop(64), shot(300);
    for (size_t i = 0; i < loop.size(); ++i) loop[i] = float(std::sin(0.37 * double(i)));
    for (size_t i = 0; i < shot.size(); ++i) shot[i] = 0.8f - float(i) / 300.0f;
    auto looping = region(60, 0, 64);
    looping.isLooping = true;
    // The loop spans 47 - 10 = 37 frames, which is not a multiple of 16, so its wrap falls at
    // changing places within the chunks.
    looping.loopStartPoint = 10;
    looping.loopEndPoint = 47;
    testsupport::load(*e, loop, looping);
    testsupport::load(*e, shot, region(72, 65, 127));
    e->buildKeyMap();
    return e;
}

// The kernel's output over `frames` rendered in calls of `call` frames, each message queued in
// the call that holds its frame. The master volume ramps down from frame 256 on.
std::vector<std::vector<float>> renderMessages(uint32_t call, bool filter, const std::vector<TimedMessage>& messages,
                                               uint32_t frames) {
    SamplerDSP k;
    KernelDriver d(k);
    tySamplerUpdateCoreSampler(&k, loopAndOneShotEngine().release());
    k.setParameter(samplerFilterEnable, filter ? 1.0f : 0.0f, true);
    k.setParameter(samplerReleaseDuration, 0.002f, true);
    k.setParameter(samplerRampDuration, 0.01f, true);
    std::vector<std::vector<float>> all(2);
    for (uint32_t at = 0; at < frames; at += call) {
        // Reached only if the call size divides 256, as 16 and 256 do. With another size no call
        // would start at this frame and the ramp would be left out.
        if (at == 256) k.setParameter(samplerMasterVolume, 0.25f, false);  // ramps over the next 441 frames
        // Turns a frame on the overall time line into an offset within this call. The message at
        // 304 gets offset 48 in the 256-frame call starting at 256, and offset 0 in the 16-frame
        // call starting at 304.
        for (const auto& m : messages)
            if (m.frame >= at && m.frame < at + call) d.midi(m.status, m.data1, m.data2, m.frame - at);
        const auto& o = d.render(call);
        for (size_t c = 0; c < 2; ++c) all[c].insert(all[c].end(), o[c].begin(), o[c].end());
    }
    return all;
}

}  // namespace

// Voices render a whole call at a time; the sound must be the one of rendering it chunk by chunk:
// loops wrapping mid-chunk, a voice running out of samples, releases, notes at several keys, a
// ramped setting.
TEST(SamplerKernel, ALongCallSoundsAsItsChunksRenderedOneByOne) {
    // All the frames are multiples of 16, so each message falls on a chunk boundary for both call
    // sizes. That is what allows the outputs to be compared for exact equality below.
    const std::vector<TimedMessage> messages = {
        {0, 0x90, 40, 100},  {0, 0x90, 64, 90},   {48, 0x90, 80, 127}, {112, 0x90, 52, 60},
        {160, 0x80, 40, 0},  {304, 0x90, 100, 80}, {480, 0x80, 64, 0},  {480, 0x90, 70, 100},
        {720, 0x80, 52, 0},  {800, 0x90, 41, 100}, {944, 0x80, 70, 0},
    };
    for (const bool filter : {false, true}) {
        const auto chunked = renderMessages(16, filter, messages, 1024);
        const auto whole = renderMessages(256, filter, messages, 1024);
        EXPECT_GT(testsupport::peak(chunked[0]), 0.1) << filter;
        for (size_t c = 0; c < 2; ++c) EXPECT_EQ(whole[c], chunked[c]) << "filter " << filter << ", channel " << c;
    }
}

namespace {

// A looping 441 Hz sine at key 69: pitch, level and filter all show in its frames.
std::unique_ptr<CoreSampler> sineLoopEngine() {
    auto e = std::make_unique<CoreSampler>();
    std::vector<float> sine(2100);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = 0.7f * float(std::sin(2 * testsupport::kPi * double(i) / 100));
    auto looping = region(69);
    looping.isLooping = true;
    // The sine has a period of 100 frames, so the loop from 100 to 2100 holds exactly 20 periods
    // and its seam is smooth. A jump there would add differences that have nothing to do with the
    // controls under test.
    looping.loopStartPoint = 100;
    looping.loopEndPoint = 2100;
    testsupport::load(*e, sine, looping);
    e->buildKeyMap();
    return e;
}

struct Setting {
    AUParameterAddress address;
    float value;
    bool immediate = true;  // false: glides over the ramp duration
};

struct ControlCase {
    const char* name;
    std::vector<Setting> settings;  // made before the first call
    std::vector<TimedMessage> messages;
};

// Overlapping notes at frames no call size here divides, released mid-envelope.
const std::vector<TimedMessage> kOverlappingNotes = {
    {5, 0x90, 69, 100},    {2023, 0x90, 64, 80}, {9001, 0x80, 69, 0},
    {13001, 0x80, 64, 0},  {20003, 0x90, 76, 127}, {30017, 0x80, 76, 0},
};

std::vector<std::vector<float>> renderControlCase(const ControlCase& c, uint32_t call) {
    SamplerDSP k;
    KernelDriver d(k);
    tySamplerUpdateCoreSampler(&k, sineLoopEngine().release());
    // Applied in the listed order, which matters for the ramps case: the ramp duration comes first
    // so that the gliding settings after it use the new 0.5 seconds.
    for (const auto& s : c.settings) k.setParameter(s.address, s.value, s.immediate);
    return d.renderChannels(44100, call, c.messages);
}

}  // namespace

// Everything that moves once a control step (the amplitude, filter and pitch envelopes, both
// vibratos, glide, the ramped settings) moves by the frames rendered: the same notes sound the
// same whatever sizes the host's calls have.
TEST(SamplerKernel, EnvelopesAndModulationMoveByTheFramesRenderedAtAnyCallSize) {
    const std::vector<ControlCase> cases = {
        {"amplitude envelope",
         {{samplerAttackDuration, 0.08f}, {samplerHoldDuration, 0.02f}, {samplerDecayDuration, 0.1f},
          {samplerSustainLevel, 0.4f}, {samplerReleaseHoldDuration, 0.01f}, {samplerReleaseDuration, 0.15f}},
         kOverlappingNotes},
        {"filter envelope",
         {{samplerFilterEnable, 1}, {samplerFilterCutoff, 0.5f}, {samplerFilterStrength, 8},
          {samplerFilterAttackDuration, 0.05f}, {samplerFilterDecayDuration, 0.1f},
          {samplerFilterSustainLevel, 0.3f}, {samplerFilterReleaseDuration, 0.1f}, {samplerReleaseDuration, 0.1f}},
         kOverlappingNotes},
        {"pitch envelope",
         {{samplerPitchADSRSemitones, 7}, {samplerPitchAttackDuration, 0.05f}, {samplerPitchDecayDuration, 0.1f},
          {samplerPitchSustainLevel, 0.5f}, {samplerPitchReleaseDuration, 0.1f}, {samplerReleaseDuration, 0.1f}},
         kOverlappingNotes},
        {"vibratos",
         {{samplerVibratoDepth, 1}, {samplerVibratoFrequency, 6}, {samplerVoiceVibratoDepth, 0.5f},
          {samplerVoiceVibratoFrequency, 4}},
         kOverlappingNotes},
        {"glide",
         {{samplerMonophonic, 1}, {samplerGlideRate, 0.3f}},
         {{5, 0x90, 60, 100}, {7001, 0x90, 72, 100}, {7003, 0x80, 60, 0}, {19999, 0x90, 57, 90}, {20011, 0x80, 72, 0},
          {33333, 0x80, 57, 0}}},
        {"ramps",
         {{samplerRampDuration, 0.5f}, {samplerMasterVolume, 0.3f, false}, {samplerPitchBend, 2, false}},
         kOverlappingNotes},
    };
    for (const auto& c : cases) {
        // Calls of exactly one control step serve as the reference for all the other sizes.
        const auto reference = renderControlCase(c, 16);
        ASSERT_GT(testsupport::peak(reference[0]), 0.05) << c.name;
        // 1, 3 and 7 are shorter than a step, 24, 100 and 511 do not divide into whole steps, and
        // 4096 holds 256 of them. If controls moved once per call, calls of one frame would run an
        // 80 ms attack 16 times too fast, in about 5 ms.
        for (const uint32_t call : {1u, 3u, 7u, 24u, 100u, 511u, 4096u}) {
            const auto take = renderControlCase(c, call);
            for (size_t ch = 0; ch < 2; ++ch)
                EXPECT_LE(testsupport::worstDifference(take[ch], reference[ch]), 0.01)
                    << c.name << ", calls of " << call << ", channel " << ch;
        }
    }
}

// Silence let pass while the graph sleeps moves the kernel's steps, its global vibrato and a
// glide on as rendering it would, a setting written once the ramps were at rest included: the
// note after it sounds the same.
TEST(SamplerKernel, SkippedSilenceLeavesTheKernelWhereRenderingItWould) {
    // Runs the same scenario with the silence either rendered or skipped and returns only the note
    // played afterwards, so whatever state the silence left behind has to show in that note.
    auto take = [](bool skip) {
        SamplerDSP k;
        KernelDriver d(k);
        tySamplerUpdateCoreSampler(&k, sineLoopEngine().release());
        k.setParameter(samplerVibratoDepth, 1, true);
        k.setParameter(samplerVibratoFrequency, 6, true);
        k.setParameter(samplerReleaseDuration, 0.001f, true);
        k.setParameter(samplerRampDuration, 0.2f, true);
        d.renderChannels(1000, 100, {{5, 0x90, 69, 100}, {300, 0x80, 69, 0}});
        // Skipping is only valid once nothing sounds. The note released at frame 300 has a release
        // of 1 ms, about 44 frames, and is long over by frame 1000.
        EXPECT_TRUE(k.isSilent());
        // At 0.2 seconds the glide lasts 8820 frames, so it ends inside the 20,011 frames of
        // silence. The vibrato frequency is written at frame 9990, when the glide is done.
        k.setParameter(samplerPitchBend, 2, false);  // glides through the silence
        for (uint32_t done = 0; done < 20011;) {
            // A write once the ramps are at rest: the vibrato's phase moves on at the new rate.
            if (done == 333 * 30) k.setParameter(samplerVibratoFrequency, 2.5f, false);
            // Sixty steps of 333 frames make 19,980, and the last step takes the remaining 31.
            // Neither size is a multiple of 16, so the silence has to carry a partly finished
            // control step from one call to the next.
            const uint32_t n = std::min<uint32_t>(333, 20011 - done);
            if (skip) {
                k.skipSilence(d.sampleTime, n);
                // Skipping goes straight to the kernel and bypasses the driver, so the driver's
                // clock is moved by hand to keep the times of the following calls continuous.
                d.sampleTime += n;
            } else {
                d.render(n);
            }
            done += n;
        }
        return d.renderChannels(4000, 64, {{17, 0x90, 72, 100}});
    };
    const auto rendered = take(false);
    EXPECT_GT(testsupport::peak(rendered[0]), 0.1);
    // Exact equality, with no tolerance: even a small offset in the vibrato phase, the bend or the
    // step position would change some sample of the note.
    EXPECT_EQ(take(true), rendered);
}
