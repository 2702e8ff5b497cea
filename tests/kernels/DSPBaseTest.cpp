/*
 * Drives kernels directly, without a unit around them, to pin down how processWithEvents turns
 * parameter changes, event lists and the started flag into samples. Most tests follow one path:
 * init with channels and rate, set a parameter or build events, call renderDirect, then compare
 * the buffers and the kernel's recorded state. Parameter writes are requests that the next render
 * call picks up, so the order of set, init and render decides whether a value jumps or glides. Two
 * tests render on a second thread to check those requests while they race.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "tests/testsupport/kernels/KernelTestSupport.h"

using namespace testsupport;
using platform::AURenderEventType;

namespace {

// Renders `frames` frames of a stand-alone kernel in one call.
void renderDirect(DSPBase& dsp, Buffers& out, double time, uint32_t frames, const AURenderEvent* events = nullptr,
                  Buffers* in = nullptr) {
    // The kernel keeps these pointers after the call, so the buffers have to live as long as it
    // may render into them.
    dsp.outputBufferList = &out.list;
    // Needs a kernel with at least one input bus. Without `in`, a list the test has set itself
    // stays in place, which the in-place test relies on.
    if (in) dsp.inputBufferLists[0] = &in->list;
    AudioTimeStamp ts = at(time);
    dsp.processWithEvents(&ts, frames, events);
}

// Links events into a list in the given order.
struct EventList {
    explicit EventList(std::vector<AURenderEvent> e) : events(std::move(e)) {
        // The links point into this object's own vector. Growing the vector or copying the struct
        // would leave them aimed at the old storage.
        for (size_t i = 0; i < events.size(); ++i) events[i].head.next = i + 1 < events.size() ? &events[i + 1] : nullptr;
    }
    // An empty list gives null, the same as a call without events.
    const AURenderEvent* head() const { return events.empty() ? nullptr : &events[0]; }
    std::vector<AURenderEvent> events;
};

// Just the status byte is set; the tests use it to tell events apart, and the other data bytes
// stay zero.
AURenderEvent midiAt(int64_t time, uint8_t status) {
    AURenderEvent e{};
    e.MIDI.eventSampleTime = time;
    e.MIDI.eventType = AURenderEventType::MIDI;
    e.MIDI.length = 3;
    e.MIDI.data[0] = status;
    return e;
}

AURenderEvent parameterAt(int64_t time, AUParameterAddress address, float value, uint32_t ramp) {
    AURenderEvent e{};
    e.parameter.eventSampleTime = time;
    // A duration of zero makes a plain parameter event, which jumps; any other makes a ramp event.
    e.parameter.eventType = ramp ? AURenderEventType::parameterRamp : AURenderEventType::parameter;
    e.parameter.parameterAddress = address;
    e.parameter.value = value;
    e.parameter.rampDurationSampleFrames = ramp;
    return e;
}

}  // namespace

// The ramp length in frames expected at a sample rate. Both values are one frame short of 20 ms:
// 881 against 882 at 44100, and 959 against 960 at 48000.
struct RampCase {
    double rate;
    uint32_t frames;
};

class RampLength : public ::testing::TestWithParam<RampCase> {};

// Checks the glide sample by sample: it starts on the old value, reaches the new one exactly n
// frames later and then holds it.
TEST_P(RampLength, ParameterSetAfterInitGlidesFromTheOldValue) {
    const auto [rate, n] = GetParam();
    ProbeDSP dsp;
    dsp.init(2, rate);
    EXPECT_EQ(dsp.rampFrames(), int64_t(n));
    Buffers out(2, 2048);
    renderDirect(dsp, out, 0, 64);
    dsp.setParameter(0, 1.0f, false);
    EXPECT_EQ(dsp.getParameter(0), 1.0f);  // the requested value, before any frame sounds it
    renderDirect(dsp, out, 64, 2048);
    // The ramp is counted back from its goal: goal + increment * frames left. With n = 881, frame
    // 0 gives 1 - 881/881, about 0, frame 880 gives 1 - 1/881, and frame 881 is exactly 1.
    // Counting from the goal keeps rounding errors from adding up.
    const float increment = -1.0f / float(n);
    EXPECT_NEAR(out.data[0][0], 0.0f, 1e-6);  // the old value, up to the rounding of the increment
    // fma rounds once. A separate multiply and add could differ in the last bit and break the
    // exact comparison.
    for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(out.data[0][k], std::fma(increment, float(n - k), 1.0f)) << k;
    EXPECT_EQ(out.data[0][n - 1], 1.0f + increment);
    for (uint32_t k = n; k < 2048; ++k) ASSERT_EQ(out.data[0][k], 1.0f) << k;
    EXPECT_EQ(out.data[1], out.data[0]);
}

INSTANTIATE_TEST_SUITE_P(Rates, RampLength, ::testing::Values(RampCase{44100, 881}, RampCase{48000, 959}));

// Requests made between two render calls replace each other. Had the kernel headed for 5 first,
// the output would have overshot 2 and the rising check would fail.
TEST(Ramp, SeveralSetsBetweenCallsMakeOneRampToTheLast) {
    ProbeDSP dsp;
    dsp.init(1, 44100);
    dsp.setParameter(0, 1.0f, false);
    dsp.setParameter(0, 5.0f, false);
    dsp.setParameter(0, 2.0f, false);
    EXPECT_EQ(dsp.getParameter(0), 2.0f);
    Buffers out(1, 1024);
    renderDirect(dsp, out, 0, 1024);
    EXPECT_NEAR(out.data[0][0], 0.0f, 1e-6);
    for (uint32_t k = 1; k < 881; ++k) ASSERT_GT(out.data[0][k], out.data[0][k - 1]) << k;
    // Frame 880 is the last one of the ramp and still below the goal; the goal itself sounds from
    // frame 881.
    EXPECT_LT(out.data[0][880], 2.0f);
    EXPECT_EQ(out.data[0][881], 2.0f);
    EXPECT_EQ(out.data[0][1023], 2.0f);
}

// A value set before init is the starting value, so frame 0 already has it. After init, a new
// request has to pick up from the level that is sounding, not from the old goal.
TEST(Ramp, SetBeforeInitJumpsAndAChangeMidRampStartsFromTheSoundingValue) {
    ProbeDSP dsp;
    dsp.setParameter(0, 0.7f, false);
    dsp.init(1, 44100);
    Buffers out(1, 512);
    renderDirect(dsp, out, 0, 512);
    EXPECT_EQ(out.data[0][0], 0.7f);
    EXPECT_EQ(out.data[0][511], 0.7f);

    dsp.setParameter(0, 1.7f, false);
    renderDirect(dsp, out, 512, 100);
    // After 100 of 881 frames this is about 0.7 + 100/881 = 0.81. It is the value the next frame
    // would have had, so the new ramp must begin on it to avoid a click.
    const float sounding = dsp.value.current();
    dsp.setParameter(0, 0.0f, false);
    renderDirect(dsp, out, 612, 1);
    EXPECT_EQ(out.data[0][0], sounding);
}

// Covers the three ways in: a gliding set, an immediate set and an event. Reading an unknown
// address gives 0, and parameter 0 must not change in its place.
TEST(Ramp, UnknownAddressesAreIgnored) {
    ProbeDSP dsp;
    dsp.init(1, 44100);
    dsp.setParameter(128, 3.0f, false);
    dsp.setParameter(5, 3.0f, true);
    EXPECT_EQ(dsp.getParameter(128), 0.0f);
    EXPECT_EQ(dsp.getParameter(5), 0.0f);
    AURenderEvent e = parameterAt(0, 128, 3.0f, 0);
    Buffers out(1, 16);
    renderDirect(dsp, out, 0, 16, &e);
    EXPECT_EQ(out.data[0][15], 0.0f);
}

// Event ramps use their own duration instead of the kernel's default length of 881 frames.
TEST(Ramp, ParameterEventsChangeAtTheirFrameOrGlideOverTheirDuration) {
    ProbeDSP dsp;
    dsp.init(1, 44100);
    EventList list({parameterAt(50, 0, 1.0f, 0), parameterAt(200, 0, 0.0f, 100)});
    Buffers out(1, 512);
    renderDirect(dsp, out, 0, 512, list.head());
    EXPECT_EQ(out.data[0][49], 0.0f);
    EXPECT_EQ(out.data[0][50], 1.0f);
    EXPECT_EQ(out.data[0][200], 1.0f);  // a ramp's first frame sounds the value it starts from
    // The increment is (1 - 0) / 100 = 0.01, so frame 200 sounds 1, frame 250 sounds 0.5, frame
    // 299 sounds 0.01 and frame 300 sounds 0.
    for (uint32_t k = 0; k < 100; ++k) ASSERT_EQ(out.data[0][200 + k], std::fma(0.01f, float(100 - k), 0.0f)) << k;
    EXPECT_EQ(out.data[0][300], 0.0f);
    EXPECT_EQ(dsp.getParameter(0), 0.0f);
}

// The call starts at sample 1000. The event at that same time comes before the first frame and
// makes no empty range. The two at 1100 split the 512 frames once, into 100 and 412, and keep
// their list order.
TEST(EventSlicing, EventsSplitTheCallAndEqualTimesAreHandledTogether) {
    ProbeDSP dsp;
    dsp.init(2, 44100);
    EventList list({midiAt(1000, 0x90), midiAt(1100, 0x91), midiAt(1100, 0x92)});
    Buffers out(2, 512);
    renderDirect(dsp, out, 1000, 512, list.head());
    ASSERT_EQ(dsp.rangeCount, 2u);
    EXPECT_EQ(dsp.ranges[0].start, 0u);
    EXPECT_EQ(dsp.ranges[0].count, 100u);
    EXPECT_EQ(dsp.ranges[1].start, 100u);
    EXPECT_EQ(dsp.ranges[1].count, 412u);
    ASSERT_EQ(dsp.midiCount, 3u);
    EXPECT_EQ(dsp.midi[0].at, 1000u);
    EXPECT_EQ(dsp.midi[1].at, 1100u);
    EXPECT_EQ(dsp.midi[2].at, 1100u);
    EXPECT_EQ(dsp.midi[2].status, 0x92);
}

// An event outside the call is moved to its nearest end: 400 is handled at 500, and 5000 at 500 +
// 512 = 1012.
TEST(EventSlicing, LateEarlyAndIgnoredEvents) {
    struct Case {
        int64_t time;
        AURenderEventType type;
        size_t ranges;
        // An absolute sample time, not an offset into the call; not compared when nothing is
        // handled.
        uint32_t handledAt;
        size_t handled;
    };
    // The third case shows that an event of an ignored type still splits the call: there are two
    // ranges although no MIDI arrives.
    const Case cases[] = {
        {400, AURenderEventType::MIDI, 1, 500, 1},           // late: before frame 0
        {5000, AURenderEventType::MIDI, 1, 1012, 1},         // beyond the call: never past its end
        {600, AURenderEventType::midiSysEx, 2, 0, 0},        // other types are ignored
    };
    for (const auto& c : cases) {
        ProbeDSP dsp;
        dsp.init(1, 44100);
        AURenderEvent e = midiAt(c.time, 0x90);
        // Changes the type through the shared header, after midiAt has filled in the rest.
        e.head.eventType = c.type;
        Buffers out(1, 512);
        renderDirect(dsp, out, 500, 512, &e);
        EXPECT_EQ(dsp.rangeCount, c.ranges) << c.time;
        ASSERT_EQ(dsp.midiCount, c.handled) << c.time;
        if (c.handled) {
            EXPECT_EQ(dsp.midi[0].at, c.handledAt) << c.time;
        }
    }
}

TEST(EventSlicing, AZeroFrameCallOnlyTakesParameterChanges) {
    ProbeDSP dsp;
    dsp.init(1, 44100);
    dsp.setParameter(0, 1.0f, false);
    AURenderEvent e = midiAt(0, 0x90);
    Buffers out(1, 16);
    renderDirect(dsp, out, 0, 0, &e);
    EXPECT_EQ(dsp.rangeCount, 0u);
    EXPECT_EQ(dsp.midiCount, 0u);
    // The ramp has been set up but not advanced: all 881 frames are still to come.
    EXPECT_EQ(dsp.value.remaining, 881u);
}

// Bypassed time still counts for ramps. The 1024 frames outlast the 881 of the ramp, so when
// processing resumes the gain is already 0.25 and does not glide audibly.
TEST(Bypass, AnEffectCopiesItsInputAndRampsStillAdvance) {
    ScaleDSP dsp;
    dsp.init(2, 44100);
    dsp.setParameter(0, 0.25f, false);
    dsp.isStarted.store(false);
    Buffers in(2, 1024);
    for (uint32_t i = 0; i < 1024; ++i) {
        in.data[0][i] = float(i);
        // The sign differs per channel, so swapped or duplicated channels would show.
        in.data[1][i] = -float(i);
    }
    // Prefilled with a value the input never has on its first frames, so an output left unwritten
    // fails.
    Buffers out(2, 1024, 9.0f);
    renderDirect(dsp, out, 0, 1024, nullptr, &in);
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(dsp.gain.remaining, 0u);
    dsp.isStarted.store(true);
    renderDirect(dsp, out, 1024, 4, nullptr, &in);
    // Uses frame 1 because the input at frame 0 is 0 and would hide a wrong gain.
    EXPECT_EQ(out.data[0][1], 1.0f * 0.25f);
}

// One kernel has no input bus, the other has one but declares that it does not read it. Neither
// the 7 already in the output nor the 3 in the input may come through.
TEST(Bypass, AGeneratorOrAKernelThatNeverReadsItsInputOutputsSilence) {
    ProbeDSP generator(0, true);
    ProbeDSP ignoresInput(1, true);
    ignoresInput.readsInput = false;
    for (ProbeDSP* dsp : {&generator, &ignoresInput}) {
        dsp->init(2, 44100);
        dsp->setParameter(0, 1.0f, false);
        dsp->isStarted.store(false);
        Buffers out(2, 1024, 7.0f);
        Buffers in(2, 1024, 3.0f);
        // A generator's list is empty, so there is no element 0 to assign.
        if (!dsp->inputBufferLists.empty()) dsp->inputBufferLists[0] = &in.list;
        renderDirect(*dsp, out, 0, 1024);
        for (const auto& ch : out.data)
            for (float x : ch) ASSERT_EQ(x, 0.0f);
        EXPECT_EQ(dsp->value.remaining, 0u);
        EXPECT_EQ(dsp->other.remaining, 0u);
    }
}

// Input and output are the same memory here. A bypass that cleared the output before copying would
// wipe the signal it is meant to pass on.
TEST(Bypass, AnInPlaceEffectLeavesThePulledInputInPlace) {
    ProbeDSP dsp(1, true);
    dsp.init(2, 44100);
    dsp.isStarted.store(false);
    Buffers io(2, 64, 0.5f);
    dsp.inputBufferLists[0] = &io.list;
    renderDirect(dsp, io, 0, 64);
    for (const auto& ch : io.data)
        for (float x : ch) ASSERT_EQ(x, 0.5f);
}

// The channel count given to init decides, not the number of channels in the buffer: after init(1)
// the three-channel buffer stays untouched.
TEST(CloneFirstChannel, CopiesChannelZeroOnlyWhenThereAreOthers) {
    ProbeDSP dsp;
    Buffers out(3, 8);
    dsp.outputBufferList = &out.list;
    out.data[0].assign(8, 1.0f);
    dsp.init(1, 44100);
    dsp.cloneFirstChannel({0, 8});
    EXPECT_EQ(out.data[1][0], 0.0f);
    dsp.init(3, 44100);
    // Start 2 and count 4 cover frames 2 to 5; frames 1 and 6 prove that nothing is copied outside
    // the range.
    dsp.cloneFirstChannel({2, 4});
    for (int c = 1; c < 3; ++c) {
        EXPECT_EQ(out.data[c][1], 0.0f);
        EXPECT_EQ(out.data[c][2], 1.0f);
        EXPECT_EQ(out.data[c][5], 1.0f);
        EXPECT_EQ(out.data[c][6], 0.0f);
    }
}

// A writer and the render thread (one-frame calls) race for two million writes in bursts of 64:
// after each burst the writer waits for two render calls, and the requested value must still be
// the burst's last one. The renderer only reads it; writing back what it read would put an older
// write over a newer one for good. Once the writer stops the kernel glides to its last value.
TEST(Ramp, NoParameterWriteIsLostWhileRendering) {
    ProbeDSP dsp;
    dsp.init(1, 44100);
    Buffers out(1, 1024);
    // Set once before the thread starts, since the render loop calls processWithEvents itself.
    dsp.outputBufferList = &out.list;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::thread renderer([&] {
        double time = 0;
        while (!stop.load(std::memory_order_acquire)) {
            AudioTimeStamp ts = at(time);
            dsp.processWithEvents(&ts, 1, nullptr);
            time += 1;
            // Counts finished calls. The release pairs with the writer's acquire load.
            calls.fetch_add(1, std::memory_order_release);
        }
    });
    // The largest value is 31250 * 64 = 2,000,000, below the 2^24 up to which a float represents
    // each integer.
    constexpr int kBursts = 31'250, kBurst = 64;  // floats hold every count exactly
    int lost = 0;
    for (int b = 0; b < kBursts; ++b) {
        for (int k = 1; k <= kBurst; ++k) dsp.setParameter(0, float(b * kBurst + k), false);
        // Two calls, because the first to finish may have started before the burst's last write.
        // The second must have started after it.
        const uint64_t until = calls.load(std::memory_order_acquire) + 2;
        while (calls.load(std::memory_order_acquire) < until) std::this_thread::yield();
        lost += dsp.getParameter(0) != float((b + 1) * kBurst);
    }
    stop.store(true, std::memory_order_release);
    // Joined before this thread renders, so that two threads never render the same kernel at once.
    renderer.join();
    EXPECT_EQ(lost, 0);
    const float last = float(kBursts * kBurst);
    EXPECT_EQ(dsp.getParameter(0), last);
    // 1024 frames outlast the 881-frame glide, so the last sample must be the goal itself.
    renderDirect(dsp, out, 1e9, 1024);
    EXPECT_EQ(out.data[0][1023], last);
}

// Tries each bad value as a gliding set, an immediate set, a plain event and a ramp event. A NaN
// that got through would also fail the comparison, as it equals nothing.
TEST(Ramp, NonFiniteValuesAreIgnored) {
    ProbeDSP dsp;
    dsp.init(1, 44100);
    // Immediate, so that 0.5 sounds from the first frame and any deviation comes from a bad value.
    dsp.setParameter(0, 0.5f, true);
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        dsp.setParameter(0, bad, false);
        dsp.setParameter(0, bad, true);
        EventList list({parameterAt(10, 0, bad, 0), parameterAt(20, 0, bad, 50)});
        Buffers out(1, 128);
        renderDirect(dsp, out, 0, 128, list.head());
        for (float v : out.data[0]) ASSERT_EQ(v, 0.5f);
        EXPECT_EQ(dsp.getParameter(0), 0.5f);
    }
}

TEST(Ramp, ImmediateSetsWhileRenderingJumpOnTheRenderThread) {
    ProbeDSP dsp;
    dsp.init(1, 44100);
    Buffers out(1, 64);
    dsp.outputBufferList = &out.list;
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        double time = 0;
        while (!stop.load(std::memory_order_acquire)) {
            AudioTimeStamp ts = at(time);
            dsp.processWithEvents(&ts, 64, nullptr);
            time += 64;
        }
    });
    // The sounding value is not checked during the race. The last write is 20000 % 7 = 1, so the
    // set to 3 below is a real change and a glide would show at frame 0.
    for (int i = 1; i <= 20000; ++i) dsp.setParameter(0, float(i % 7), true);
    stop.store(true, std::memory_order_release);
    renderer.join();
    dsp.setParameter(0, 3.0f, true);
    renderDirect(dsp, out, 1e9, 64);
    EXPECT_EQ(out.data[0][0], 3.0f);  // no glide after an immediate set
    EXPECT_EQ(out.data[0][63], 3.0f);
}

// A kernel with a bypass fade mixes linearly from one signal to the other over its span, both
// ways, and a switch back mid-fade continues from the mix that is sounding.
TEST(Bypass, AFadingKernelCrossfadesBothWays) {
    struct Case {
        const char* what;
        bool startOn;
        std::vector<std::pair<uint32_t, bool>> switches;  // block index, started
    };
    // 1200 frames in all. The latest switch is at frame 200, which leaves more than the 441 frames
    // a fade needs to finish.
    constexpr uint32_t block = 100, blocks = 12;
    const Case cases[] = {
        {"off", true, {{1, false}}},
        {"on", false, {{1, true}}},
        {"on, back off mid-fade", false, {{1, true}, {2, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScaleDSP dsp;
        dsp.bypassFadeSeconds = 441.0 / 44100;  // 441 frames
        // Set before init, so the kernel begins fully on one side and block 0 holds a steady
        // level.
        dsp.isStarted.store(c.startOn);
        dsp.init(2, 44100);
        dsp.setParameter(0, 0.5f, true);
        Buffers in(2, block, 1.0f), out(2, block);
        std::vector<float> left;
        for (uint32_t b = 0; b < blocks; ++b) {
            // The flag changes between render calls, as the kernel looks at it when a call begins.
            // In the third case the fade out of bypass runs for 100 frames, to about 1 - 0.5 *
            // 100/441 = 0.89, and turns back from there.
            for (const auto& [at, on] : c.switches)
                if (at == b) dsp.isStarted.store(on);
            renderDirect(dsp, out, double(b * block), block, nullptr, &in);
            EXPECT_EQ(out.data[0], out.data[1]);
            // Joined into one run, so that the step check also covers the seams between blocks.
            left.insert(left.end(), out.data[0].begin(), out.data[0].end());
        }
        // Dry is 1, processed 0.5: steps stay within one span's share of the difference.
        for (size_t i = 1; i < left.size(); ++i) ASSERT_LE(std::fabs(left[i] - left[i - 1]), 0.5f / 441 + 1e-6f) << i;
        const float first = c.startOn ? 0.5f : 1.0f;
        const bool endsOn = c.switches.back().second;
        EXPECT_EQ(left[block - 1], first);
        EXPECT_EQ(left.back(), endsOn ? 0.5f : 1.0f);
        // Fifty frames into the fade the level has moved by about 0.5 * 50/441 = 0.06. A fade that
        // waited for the next block would still sit at `first`.
        EXPECT_NE(left[block + 50], first);  // it moves within the switching block
    }
    // Set to no fade, the switch is immediate.
    ScaleDSP sudden;
    // Keeps the default fade length. The first call sounds 0.5, and the bypassed one must give the
    // dry 1 from its first frame.
    sudden.init(2, 44100);
    sudden.setParameter(0, 0.5f, true);
    Buffers in(2, 8, 1.0f), out(2, 8);
    renderDirect(sudden, out, 0, 8, nullptr, &in);
    sudden.isStarted.store(false);
    renderDirect(sudden, out, 8, 8, nullptr, &in);
    EXPECT_EQ(out.data[0][0], 1.0f);
}
