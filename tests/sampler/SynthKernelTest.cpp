// The "snth" kernel: registration, chunking, parameters and their read-back, MIDI, the render
// path's real-time rules and every parameter's range ends at rates from 8 to 192 kHz.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Helpers.h"
#include "kernels/DSPBase.h"
#include "sampler/SynthDSP.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"

using namespace tessaly;

namespace {

// Drives a kernel directly: events for the next call, then the call; long renders in 256-frame
// calls, every channel.
class SynthKernelDriver : public testsupport::KernelDriver {
public:
    explicit SynthKernelDriver(DSPBase& k, int channels = 2, double rate = 44100)
        : KernelDriver(k, channels, rate, 8192) {}
    std::vector<std::vector<float>> renderLong(size_t frames, uint32_t block = 256) {
        return renderChannels(frames, block);
    }
};

// A voice counts as sounding while its noteNumber is zero or above, so note 0 counts and a
// negative number marks a free slot. The voice data is read directly, so the tests call this
// between renders.
int soundingVoices(const SynthDSP& k) {
    int n = 0;
    for (const auto& v : k.data->voice) n += v.noteNumber >= 0;
    return n;
}

}  // namespace

TEST(SynthKernel, RegistersItsCodeAndFifteenNamesInOrder) {
    // The place of a name in this list is the address it must resolve to: MasterVolume is 0,
    // RampDuration is 14.
    const char* names[] = {"MasterVolume",   "PitchBend",       "VibratoDepth",         "FilterCutoff",
                           "FilterStrength", "FilterResonance", "AttackDuration",       "DecayDuration",
                           "SustainLevel",   "ReleaseDuration", "FilterAttackDuration", "FilterDecayDuration",
                           "FilterSustainLevel", "FilterReleaseDuration", "RampDuration"};
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(tyGetParameterAddress((std::string("SynthParameter") + names[i]).c_str()), i) << names[i];
    std::unique_ptr<DSPBase> k(tyCreateDSP(fourCC("snth")));
    ASSERT_NE(dynamic_cast<SynthDSP*>(k.get()), nullptr);
}

TEST(SynthKernel, RendersInChunksOfSixteenAndStepsTheRampersOncePerChunk) {
    SynthDSP k;
    SynthKernelDriver d(k);
    const auto& o = d.render(40);
    // Forty frames split as 16 + 16 + 8, so the short rest counts as a third chunk. One vibrato
    // step is 5 / 2756.25 = 0.001814 and three make 0.005442: the last step is whole although just
    // 8 frames of its chunk are rendered.
    EXPECT_EQ(k.chunksRendered(), 3u);
    EXPECT_NEAR(k.data->vibratoLFO.phase, 3 * 5.0 / (44100.0 / 16), 1e-6) << "one vibrato step per chunk";
    for (const auto& c : o)
        for (float v : c) EXPECT_EQ(v, 0.0f) << "both channels are cleared";
}

TEST(SynthKernel, ParametersReadBackAndReachTheEngine) {
    SynthDSP k;
    SynthKernelDriver d(k, 2, 48000);
    struct Case {
        AUParameterAddress address;
        float set, readBack;
    };
    const Case cases[] = {
        {synthMasterVolume, 0.5f, 0.5f},     {synthPitchBend, -3, -3},          {synthFilterCutoff, 2, 2},
        {synthFilterResonance, 6, 6},        {synthAttackDuration, 0.25f, 0.25f}, {synthSustainLevel, 0.4f, 0.4f},
        {synthFilterReleaseDuration, 3, 3},
    };
    for (const Case& c : cases) {
        k.setParameter(c.address, c.set, false);
        EXPECT_NEAR(k.getParameter(c.address), c.readBack, 1e-4) << c.address;
    }
    // Address 20 lies past the last parameter, 14: the write must leave nothing behind and the
    // read gives 0.
    k.setParameter(20, 3, false);
    EXPECT_EQ(k.getParameter(20), 0.0f);
    k.setParameter(synthMasterVolume, std::nanf(""), false);
    EXPECT_EQ(k.getParameter(synthMasterVolume), 0.5f) << "non-finite values are ignored";
    d.render(16);
    // The resonance is set in decibels and reaches the filter with its sign turned: 10^(-6 / 20) =
    // 0.501. A higher setting gives a smaller linear value.
    EXPECT_NEAR(k.linearResonance, 0.501f, 1e-3);
    EXPECT_EQ(k.masterVolume, 0.5f);
    EXPECT_EQ(k.pitchOffset, -3.0f);
    EXPECT_EQ(k.cutoffMultiple, 2.0f);
    EXPECT_NEAR(k.getAmpAttackDurationSeconds(), 0.25f, 1e-6);
    EXPECT_FLOAT_EQ(k.getAmpSustainFraction(), 0.4f);
    EXPECT_NEAR(k.getFilterReleaseDurationSeconds(), 3.0f, 1e-5);

    k.setParameter(synthRampDuration, 0.5f, false);
    EXPECT_FLOAT_EQ(k.getParameter(synthRampDuration), 0.5f);
    // One ramp duration serves the whole set of rampers and is held in samples: 0.5 s x 48000 =
    // 24000.
    for (size_t i = 0; i < SynthDSP::kRampers; ++i) EXPECT_EQ(k.ramper(i).getDurationSamples(), 24000) << i;
}

// The values are set before init supplies the 48000 Hz. Both the engine's seconds and the stored
// parameter are read afterwards, since init could reset one and leave the other.
TEST(SynthKernel, SettingsMadeBeforeInitHoldAfterIt) {
    SynthDSP k;
    k.setParameter(synthAttackDuration, 0.5f, false);
    k.setParameter(synthFilterSustainLevel, 0.2f, false);
    k.init(2, 48000);
    EXPECT_FLOAT_EQ(k.getAmpAttackDurationSeconds(), 0.5f);
    EXPECT_FLOAT_EQ(k.getFilterSustainFraction(), 0.2f);
    EXPECT_FLOAT_EQ(k.getParameter(synthAttackDuration), 0.5f);
}

TEST(SynthKernel, NoteMessagesOfAnyChannelPlayAndOtherMessagesAreIgnored) {
    // The kernel is new for each message, so no voice or random state carries over; the exact
    // comparison of renders below depends on that.
    auto play = [](uint8_t status, uint16_t length) {
        SynthDSP k;
        SynthKernelDriver d(k);
        d.midi(status, 60, 100, 0, length);
        return d.renderLong(2048);
    };
    const auto channel0 = play(0x90, 3);
    EXPECT_GT(testsupport::peak(channel0[0]), 0.01);
    // The low four bits of a status byte are the channel, so 0x95 is a note-on for channel index
    // 5. Equality covers every sample of both outputs, not just loudness.
    EXPECT_EQ(play(0x95, 3), channel0) << "channel 5 plays like channel 0";
    EXPECT_EQ(testsupport::peak(play(0x90, 2)[0]), 0.0) << "a two-byte message";
    EXPECT_EQ(testsupport::peak(play(0xA0, 3)[0]), 0.0) << "aftertouch";

    SynthDSP k;
    SynthKernelDriver d(k);
    d.midi(0x90, 60, 128);  // velocity out of range
    d.midi(0x90, 200, 64);
    d.render(64);
    EXPECT_EQ(soundingVoices(k), 0);
}

TEST(SynthKernel, AllNotesOffReleasesEveryVoice) {
    SynthDSP k;
    SynthKernelDriver d(k);
    k.setParameter(synthReleaseDuration, 0.1f, false);
    // Forty held notes are more than the 32 voices, so the pool is full when the release message
    // arrives.
    for (uint8_t n = 40; n < 80; ++n) d.midi(0x90, n, 100);
    d.render(512);
    EXPECT_EQ(soundingVoices(k), 32);
    // 0xB3 is a control change for channel index 3 while the notes came in on channel 0, so
    // controller 123 has to release voices whatever its channel. The render that follows lasts
    // 8820 frames, twice the 0.1 s release, which lets the tails end and the slots fall free.
    d.midi(0xB3, 123, 0);
    d.renderLong(size_t(0.2 * 44100));
    EXPECT_EQ(soundingVoices(k), 0);
    d.midi(0x90, 60, 100);
    d.render(64);
    EXPECT_EQ(soundingVoices(k), 1) << "later notes play";
}

TEST(SynthKernel, TheSameNotesRenderTheSameSamplesEveryRun) {
    // Both runs start from a new kernel, so a start phase drawn from an unseeded generator would
    // break the exact comparison. The offsets put events inside a call: note 55 starts 100 frames
    // in, and note 48 ends 30 frames into the next call.
    auto run = [] {
        SynthDSP k;
        SynthKernelDriver d(k, 2, 48000);
        d.midi(0x90, 48, 100);
        d.midi(0x90, 55, 90, 100);
        d.render(256);
        d.midi(0x80, 48, 0, 30);
        return d.renderLong(9600);
    };
    EXPECT_EQ(run(), run());
}

TEST(SynthKernel, OneOutputChannelGetsTheMixedPair) {
    SynthDSP k;
    SynthKernelDriver d(k, 1);
    d.midi(0x90, 69, 127);
    const auto out = d.renderLong(4096);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GT(testsupport::peak(out[0]), 0.01);
    EXPECT_TRUE(testsupport::allFinite(out[0]));
}

TEST(SynthKernel, SixtyFourNotesAtOnceRenderWithoutAllocating) {
    SynthDSP k;
    SynthKernelDriver d(k);
    d.render(256);
    testsupport::resetCountedAllocations();
    {
        // The scope closes before the expectations, which keeps the test framework's own
        // allocations out of the count.
        testsupport::CountAllocationsScope scope;
        // Twice as many notes as voices, one per frame at offsets 0 to 63 of a single call, so the
        // path taken when no voice is free is counted too.
        for (uint8_t n = 30; n < 94; ++n) d.midi(0x90, n, 100, uint32_t(n - 30));
        d.render(256);
        for (int i = 0; i < 8; ++i) d.render(256);
        for (uint8_t n = 30; n < 94; ++n) d.midi(0x80, n, 0);
        k.setParameter(synthReleaseDuration, 0.5f, false);
        k.setParameter(synthFilterCutoff, 3, false);
        d.render(256);
        d.render(256);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    // The notes are off, but two calls of 256 frames are about 12 ms of a 0.5 s release, so the
    // voices are still fading.
    EXPECT_EQ(soundingVoices(k), 32);
}

TEST(SynthKernel, EveryParameterAtEachEndOfItsRangeStaysFinite) {
    struct Range {
        AUParameterAddress address;
        float low, high;
    };
    // The node's ranges, and the kernel's own starting cutoff multiple.
    const Range ranges[] = {{synthMasterVolume, 0, 1},      {synthPitchBend, -24, 24},
                            {synthVibratoDepth, 0, 12},     {synthFilterCutoff, 0, 1000},
                            {synthFilterStrength, 0, 100},  {synthFilterResonance, -20, 20},
                            {synthAttackDuration, 0, 10},   {synthDecayDuration, 0, 10},
                            {synthSustainLevel, 0, 1},      {synthReleaseDuration, 0, 10},
                            {synthFilterAttackDuration, 0, 10}, {synthFilterDecayDuration, 0, 10},
                            {synthFilterSustainLevel, 0, 1},    {synthFilterReleaseDuration, 0, 10}};
    for (double rate : {8000.0, 44100.0, 192000.0}) {
        for (bool high : {false, true}) {
            SynthDSP k;
            // Every parameter at the same end at once, then each one alone against the defaults.
            for (const Range& r : ranges) k.setParameter(r.address, high ? r.high : r.low, false);
            SynthKernelDriver d(k, 2, rate);
            // The lowest, a middle and the highest MIDI note. Note 127 is about 12.5 kHz, above
            // half the rate when the rate is 8000 Hz.
            for (uint8_t n : {0, 60, 127}) d.midi(0x90, n, 127);
            auto out = d.renderLong(size_t(rate * 0.1));
            for (uint8_t n : {0, 60, 127}) d.midi(0x80, n, 0);
            const auto tail = d.renderLong(size_t(rate * 0.05));
            EXPECT_TRUE(testsupport::allFinite(out[0]) && testsupport::allFinite(out[1]) &&
                        testsupport::allFinite(tail[0]) && testsupport::allFinite(tail[1]))
                << rate << (high ? " high" : " low");
        }
        for (const Range& r : ranges)
            for (float v : {r.low, r.high}) {
                SynthDSP k;
                k.setParameter(r.address, v, false);
                SynthKernelDriver d(k, 2, rate);
                for (uint8_t n : {0, 60, 127}) d.midi(0x90, n, 127);
                const auto out = d.renderLong(size_t(rate * 0.05));
                EXPECT_TRUE(testsupport::allFinite(out[0]) && testsupport::allFinite(out[1]))
                    << rate << " address " << r.address << " = " << v;
                // A filter can grow enormously and still be finite after 50 ms, so the runs with a
                // single changed parameter also cap the peak.
                EXPECT_LT(testsupport::peak(out[0]), 100) << rate << " address " << r.address << " = " << v;
            }
    }
}

TEST(SynthKernel, ParametersSetFromAnotherThreadWhileRendering) {
    SynthDSP k;
    SynthKernelDriver d(k);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            const AUParameterAddress a = AUParameterAddress(i % synthParameterCount);
            k.setParameter(a, float(i % 7) * 0.1f, false);
            (void)k.getParameter(a);
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    for (int call = 0; call < 400; ++call) {
        // Notes come from the rendering thread, between its own calls, and end five calls after
        // they start: call 0 starts note 40, and call 5 works out 40 + 0 to end the same one.
        if (call % 10 == 0) d.midi(0x90, uint8_t(40 + call % 40), 100);
        if (call % 10 == 5) d.midi(0x80, uint8_t(40 + (call - 5) % 40), 0);
        const auto& o = d.render(128);
        ASSERT_TRUE(testsupport::allFinite(o[0]) && testsupport::allFinite(o[1])) << call;
    }
    // The setter loops until it sees this flag, so joining first would wait forever.
    done.store(true);
    setter.join();
}

// The envelopes, the vibrato and the ramped settings move by the frames rendered: the same notes
// sound the same whatever sizes the host's calls have.
TEST(SynthKernel, EnvelopesAndModulationMoveByTheFramesRenderedAtAnyCallSize) {
    struct Setting {
        AUParameterAddress address;
        float value;
        bool immediate = true;  // false: glides over the ramp duration
    };
    struct Case {
        const char* name;
        std::vector<Setting> settings;
    };
    const Case cases[] = {
        {"envelopes",
         {{synthAttackDuration, 0.08f}, {synthDecayDuration, 0.1f}, {synthSustainLevel, 0.4f},
          {synthReleaseDuration, 0.15f}, {synthFilterStrength, 6}, {synthFilterAttackDuration, 0.05f},
          {synthFilterDecayDuration, 0.1f}, {synthFilterSustainLevel, 0.3f}, {synthFilterReleaseDuration, 0.1f}}},
        {"vibrato and ramps",
         {{synthVibratoDepth, 1}, {synthRampDuration, 0.5f}, {synthMasterVolume, 0.3f, false},
          {synthPitchBend, 2, false}, {synthFilterCutoff, 2, false}}},
    };
    // None of these frames is a multiple of 16, so the events fall inside a chunk and not on its
    // edge. The last note-off leaves 14083 frames, about 0.32 s, for the 0.15 s release of the
    // first case.
    const std::vector<testsupport::TimedMessage> notes = {
        {5, 0x90, 57, 100},   {2023, 0x90, 64, 80},   {9001, 0x80, 57, 0},
        {13001, 0x80, 64, 0}, {20003, 0x90, 69, 127}, {30017, 0x80, 69, 0},
    };
    auto renderCase = [&](const Case& c, uint32_t call) {
        SynthDSP k;
        SynthKernelDriver d(k);
        // Settings go in by list order, so the ramp duration is in place before the gliding ones
        // start. A 0.5 s glide then fills the first half of this one-second render.
        for (const auto& s : c.settings) k.setParameter(s.address, s.value, s.immediate);
        return d.renderChannels(44100, call, notes);
    };
    for (const auto& c : cases) {
        const auto reference = renderCase(c, 16);
        ASSERT_GT(testsupport::peak(reference[0]), 0.05) << c.name;
        // Calls of 1, 3 and 7 are shorter than a chunk, and 24, 100 and 511 leave a remainder. An
        // envelope that took a full chunk's step on each call would run 16 times too fast at calls
        // of one frame.
        for (const uint32_t call : {1u, 3u, 7u, 24u, 100u, 511u, 4096u}) {
            const auto take = renderCase(c, call);
            for (size_t ch = 0; ch < 2; ++ch)
                EXPECT_LE(testsupport::worstDifference(take[ch], reference[ch]), 0.01)
                    << c.name << ", calls of " << call << ", channel " << ch;
        }
    }
}
