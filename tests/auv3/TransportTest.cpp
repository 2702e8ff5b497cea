// A sequencer conductor following the host's transport and tempo.
#include <gtest/gtest.h>

#include "tests/testsupport/auv3/AUv3TestSupport.h"

namespace {

using namespace testsupport;
using platform::AUHostTransportStateFlags;

// Plays the host's part towards a sequencer audio unit. A HostClock holds the answers the host
// would give, SequencerFixture puts them behind the unit's two host blocks, and rendering makes
// the unit ask for them and steer its conductor. Tests change the clock between renders and then
// read the conductor's counters. The blocks hold the clock by reference, so the clock must outlive
// the fixture. They must also be in place before the Host is made, since the unit takes them when
// it allocates.
struct HostClock {
    double tempo = 120;
    double beat = 0;
    bool answersContext = true;
    AUHostTransportStateFlags flags = platform::AUHostTransportStateMoving;
    bool answersTransport = true;
};

struct SequencerFixture {
    explicit SequencerFixture(HostClock& clock) {
        unit->musicalContextBlock = [&clock](double* tempo, double* numerator, platform::NSInteger* denominator,
                                             double* beat, platform::NSInteger* offset, double* downbeat) {
            *tempo = clock.tempo;
            *numerator = 4;
            *denominator = 4;
            *beat = clock.beat;
            *offset = 0;
            *downbeat = 0;
            // The outputs are filled in even when the answer is false, so a test can show that the
            // unit goes by the return value and not by whatever was written.
            return clock.answersContext;
        };
        unit->transportStateBlock = [&clock](AUHostTransportStateFlags* flags, double* position, double* start,
                                             double* end) {
            *flags = clock.flags;
            *position = 0;
            *start = 0;
            *end = 0;
            return clock.answersTransport;
        };
        host = std::make_unique<Host>(unit, 512);
    }
    // Declared before unit, whose initialiser below passes it on; members are initialised in this
    // order.
    std::shared_ptr<TestSequencerConductor> conductor = std::make_shared<TestSequencerConductor>();
    std::shared_ptr<TY5_AUv3_Sequencer_AudioUnit> unit = std::make_shared<TY5_AUv3_Sequencer_AudioUnit>(
        description(platform::kAudioUnitType_MusicDevice), 0, conductor);
    // Made in the constructor body, after the blocks are installed, and declared last so that it
    // is destroyed before the unit it renders.
    std::unique_ptr<Host> host;
};

TEST(HostTransport, PositionTable) {
    struct Case {
        const char* what;
        bool loop;
        double length;
        double hostBeat;
        double conductorPosition;
        bool seeks;
    };
    // With a loop, the host's beat is wrapped before it is compared: 9.5 in a loop of 4 is 1.5, so
    // 1.5 is in step and 1.53 is not. Being off by exactly 0.024 is still in step. Host beat 8
    // wraps to 0 while the conductor stands at 4, and the two ends of the loop must count as the
    // same place.
    const Case cases[] = {
        {"inside the loop, in step", true, 4, 9.5, 1.5, false},
        {"inside the loop, off by 0.03", true, 4, 9.5, 1.53, true},
        {"off by exactly the threshold", false, 4, 0.024, 0, false},
        {"on the loop end", true, 4, 8, 4, false},
        {"no loop, in step", false, 4, 9.5, 9.5, false},
        {"no loop, far off", false, 4, 9.5, 1.5, true},
        {"a loop of length 0 never wraps", true, 0, 9.5, 9.5, false},
        {"a negative loop never wraps", true, -4, 1e12, 1e12, false},
        {"far into a short loop", true, 0.5, 1e9 + 0.25, 0.25, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostClock clock;
        clock.beat = c.hostBeat;
        // A new fixture for each row starts the seek count at 0, so one render gives either 0 or
        // 1.
        SequencerFixture f(clock);
        f.conductor->loop = c.loop;
        f.conductor->loopLength = c.length;
        f.conductor->position = c.conductorPosition;
        ASSERT_EQ(f.host->render(64), platform::noErr);
        EXPECT_EQ(f.conductor->seeks, c.seeks ? 1 : 0);
        // A seek goes to the host's own beat, not to the position in the loop.
        if (c.seeks) {
            EXPECT_EQ(f.conductor->lastSeek, c.hostBeat);
        }
    }
}

TEST(HostTransport, FlagsStartAndStopPlayback) {
    HostClock clock;
    SequencerFixture f(clock);
    struct Step {
        AUHostTransportStateFlags flags;
        bool answers;
        bool playingAfter;
    };
    // The rows run in order on one conductor, so each starts from the state the row before left.
    // Row 2 finds it already playing and must not start it again; row 4 writes the moving flag but
    // answers false, so it stays stopped.
    const Step steps[] = {
        {platform::AUHostTransportStateMoving, true, true},
        {platform::AUHostTransportStateMoving | platform::AUHostTransportStateChanged, true, true},
        {0, true, false},                                               // no flags: stop
        {platform::AUHostTransportStateMoving, false, false},           // no answer: no change
        {platform::AUHostTransportStateMoving | platform::AUHostTransportStateCycling, true, true},
        {platform::AUHostTransportStateChanged, true, false},           // flags, not moving: stop
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        clock.flags = steps[i].flags;
        clock.answersTransport = steps[i].answers;
        ASSERT_EQ(f.host->render(64), platform::noErr);
        EXPECT_EQ(f.conductor->isPlaying(), steps[i].playingAfter);
    }
    // Rows 1 and 5 start playback, rows 3 and 6 stop it; a repeated call on an unchanged state
    // would raise these counts.
    EXPECT_EQ(f.conductor->plays, 2);
    EXPECT_EQ(f.conductor->stopped, 2);
}

TEST(HostTransport, TempoIsSetOnlyWhenItChangesAndBadValuesAreIgnored) {
    HostClock clock;
    SequencerFixture f(clock);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(f.host->render(64), platform::noErr);
    EXPECT_EQ(f.conductor->tempoCalls, 0);  // already at 120
    clock.tempo = 90;
    ASSERT_EQ(f.host->render(64), platform::noErr);
    // The second render at 90 finds the tempo already set, so the count must stay at 1.
    ASSERT_EQ(f.host->render(64), platform::noErr);
    EXPECT_EQ(f.conductor->tempoCalls, 1);
    EXPECT_EQ(f.conductor->tempo(), 90);
    // NaN differs from every number, itself included, so a bare comparison with the current tempo
    // would let it through as a change.
    for (double bad : {std::nan(""), -10.0, 0.0, std::numeric_limits<double>::infinity()}) {
        clock.tempo = bad;
        ASSERT_EQ(f.host->render(64), platform::noErr);
        EXPECT_EQ(f.conductor->tempo(), 90);
    }
    // The tempo is valid again, which leaves the NaN beat as the one bad value in this render.
    clock.tempo = 90;
    clock.beat = std::nan("");
    ASSERT_EQ(f.host->render(64), platform::noErr);
    EXPECT_EQ(f.conductor->seeks, 0);
    // A host that does not answer changes nothing.
    clock.answersContext = false;
    // Both values are valid and far from the conductor's state, so the false answer alone must
    // keep them out.
    clock.tempo = 60;
    clock.beat = 100;
    ASSERT_EQ(f.host->render(64), platform::noErr);
    EXPECT_EQ(f.conductor->tempo(), 90);
    EXPECT_EQ(f.conductor->seeks, 0);
}

TEST(HostTransport, RenderCallbacksRunBeforeEachCallAndBlocksGoWithTheResources) {
    std::vector<uint32_t> frames;
    auto conductor = std::make_shared<TestSequencerConductor>();
    // The empty entry comes first, so the test also shows that the callback behind it still runs.
    conductor->callbacks.push_back(nullptr);  // skipped
    conductor->callbacks.push_back([&](platform::AudioUnitRenderActionFlags, const platform::AudioTimeStamp* ts,
                                       platform::AUAudioFrameCount count, platform::NSInteger bus) {
        EXPECT_EQ(bus, 0);
        EXPECT_TRUE(ts);
        frames.push_back(count);
    });
    auto unit = std::make_shared<TY5_AUv3_Sequencer_AudioUnit>(description(platform::kAudioUnitType_MusicDevice), 0,
                                                               conductor);
    {
        // The inner scope ends this Host while the unit lives on, so the second Host below has to
        // allocate the same unit again.
        Host host(unit, 512);
        host.render(64);
        host.render(128);
    }
    EXPECT_EQ(frames, (std::vector<uint32_t>{64, 128}));
    // Blocks installed after allocation are taken only at the next allocation.
    unit->transportStateBlock = [](AUHostTransportStateFlags* flags, double*, double*, double*) {
        *flags = platform::AUHostTransportStateMoving;
        // No musical context block is set in this test, so starting playback must work from the
        // transport answer alone.
        return true;
    };
    {
        Host host(unit, 512);
        host.render(64);
    }
    EXPECT_TRUE(conductor->isPlaying());
}

}  // namespace
