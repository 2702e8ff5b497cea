// Faults every filter, dynamics and distortion kernel must survive, one table for all of them.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/testsupport/kernels/EffectKernelRender.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace testsupport;

namespace {

// The position of a value in parameters is also its address in setParameter and getParameter, so
// the order matters. An empty list makes the per-address loops below do nothing.
struct Kernel {
    const char* code;
    std::vector<float> parameters;  // typical settings that decay within a few seconds
};

// Built once, on the first call, and shared by every test here. A new row therefore has to suit
// all of them: its tail must fall below 1e-30 within 6 s, and silence after a reset must give
// exactly 0.
const std::vector<Kernel>& kernels() {
    static const std::vector<Kernel> all = {
        {"btlp", {1000}},
        {"bthp", {500}},
        {"btbp", {2000, 100}},
        {"btbr", {3000, 2000}},
        {"peq0", {1000, 4, 0.707f}},
        {"peq1", {1000, 4, 0.707f}},
        {"peq2", {1000, 4, 0.707f}},
        {"eqfl", {1000, 100, 10}},
        {"mgld", {1000, 0.5f}},
        {"tb3f", {500, 0.5f, 0, 0.5f}},
        {"lp18", {0.5f, 1500, 0.5f}},
        {"tone", {1000}},
        {"aton", {1000}},
        {"dcbk", {}},
        {"dcbs", {}},
        {"resn", {4000, 1000}},
        {"modf", {500, 20}},
        {"fofi", {1000, 0.007f, 0.04f}},
        {"stre", {100, 0.5f}},
        {"cpsr", {4, -20, 0.01f, 0.1f}},
        {"blnc", {}},
        {"clip", {1}},
        {"dist", {2, 0.5f, 0, 0}},
        {"btcr", {8, 10000}},
        {"awah", {1, 1, 0.1f}},
        {"adsr", {0.01f, 0.1f, 0.5f, 0.1f}},
        {"pshf", {7, 1024, 512}},
    };
    return all;
}

// Drives a unit call by call with a signal chosen per call (the same on every bus and channel).
struct Driven {
    // The source callback captures this and reads signal for every sample, so a test changes the
    // input by assigning signal between calls. A copied or moved Driven would leave the driver
    // calling back into the old object. Using the absolute time t keeps the waveform continuous
    // across calls of different lengths.
    Driven(const Kernel& k, uint32_t channels = 2)
        : unit(effectUnit(k.code, k.parameters, 44100, channels)), driver(unit) {
        driver.setSource([this](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < b.format().channelCount(); ++c)
                for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = signal(size_t(t) + i);
        });
        // The envelope has its gate opened, so it passes the signal.
        if (std::string(k.code) == "adsr") {
            // A MIDI note-on for the first channel, key 60 at full velocity; no note-off follows,
            // so the gate stays open.
            const uint8_t on[3] = {0x90, 60, 127};
            unit->scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate, 0, 3, on);
        }
    }
    // One call; true when every output sample of every channel is finite.
    bool render(uint32_t frames = 512) {
        driver.render(frames);
        bool finite = true;
        for (uint32_t c = 0; c < driver.output().format().channelCount(); ++c)
            finite = finite && testsupport::allFinite(driver.output().floatChannelData()[c], frames);
        return finite;
    }
    // Members are initialised in this order, and the driver is constructed from the unit, so unit
    // must stay first.
    std::shared_ptr<TessalyAU> unit;
    platform::UnitRenderDriver driver;
    std::function<float(size_t)> signal = [](size_t n) { return 0.4f * float(std::sin(0.05 * double(n))); };
};

}  // namespace

TEST(EffectKernelFaults, NonFiniteInputDoesNotStayInTheState) {
    for (const auto& k : kernels()) {
        Driven d(k);
        d.render();
        // Every seventh frame is bad and the three values take turns. The second call starts at
        // frame 512, so the first bad frames are 518 (-INFINITY), 525 (NAN) and 532 (INFINITY).
        d.signal = [](size_t n) {
            const float bad[3] = {NAN, INFINITY, -INFINITY};
            return n % 7 == 0 ? bad[(n / 7) % 3] : 0.4f * float(std::sin(0.05 * double(n)));
        };
        d.render();
        d.signal = [](size_t n) { return 0.4f * float(std::sin(0.05 * double(n))); };
        // The result of the bad call itself is ignored, but the very first call after it must
        // already be finite throughout.
        for (int call = 0; call < 4; ++call) EXPECT_TRUE(d.render()) << k.code << " call " << call;
    }
}

TEST(EffectKernelFaults, NonFiniteParametersDoNotStayInTheState) {
    for (const auto& k : kernels()) {
        for (size_t address = 0; address < k.parameters.size(); ++address) {
            // A fresh unit for each address keeps one parameter's damage from hiding or causing
            // another's. The three bad values then follow each other on the same unit with no good
            // value in between.
            Driven d(k);
            d.render();
            for (float bad : {NAN, INFINITY, -INFINITY}) {
                d.unit->dsp()->setParameter(address, bad, false);
                for (int call = 0; call < 2; ++call) d.render();
            }
            d.unit->dsp()->setParameter(address, k.parameters[address], false);
            for (int call = 0; call < 2; ++call) d.render();  // the glide back ends within 881 frames
            for (int call = 0; call < 4; ++call)
                EXPECT_TRUE(d.render()) << k.code << " parameter " << address << " call " << call;
        }
    }
}

TEST(EffectKernelFaults, DecayingTailsNeverReachSubnormals) {
    // An impulse, then 6 s of silence. Denormals are flushed during the render call, so no tail
    // lingers in subnormal values (slow arithmetic); a narrow resonator may instead settle into
    // a limit cycle a few hundred times the smallest normal float, some 700 dB down.
    for (const auto& k : kernels()) {
        Driven d(k);
        d.signal = [](size_t n) { return n == 0 ? 1.0f : 0.0f; };
        size_t subnormals = 0;
        // Integer division gives 516 whole calls, or 264192 frames, just under 6 s.
        const size_t calls = 6 * 44100 / 512;
        // Starting at 1 makes the final check fail unless the last call really measures a peak.
        float last = 1.0f;
        for (size_t call = 0; call < calls; ++call) {
            d.render();
            const float* out = d.driver.output().floatChannelData()[0];
            for (uint32_t i = 0; i < 512; ++i)
                if (std::fpclassify(out[i]) == FP_SUBNORMAL) ++subnormals;
            if (call == calls - 1) last = testsupport::peak(out, 512);
        }
        EXPECT_EQ(subnormals, 0u) << k.code;
        EXPECT_LT(last, 1e-30f) << k.code;
    }
}

TEST(EffectKernelFaults, AOneChannelFormatIsProcessedAsChannelZeroOfStereo) {
    for (const auto& k : kernels()) {
        // Both units get the same signal on every channel and bus, so exact equality is a fair
        // demand. Four calls also compare the state carried from one call to the next.
        Driven mono(k, 1), stereo(k, 2);
        for (int call = 0; call < 4; ++call) {
            mono.render();
            stereo.render();
            ASSERT_EQ(mono.driver.output().format().channelCount(), 1u);
            for (uint32_t i = 0; i < 512; ++i)
                ASSERT_EQ(mono.driver.output().floatChannelData()[0][i],
                          stereo.driver.output().floatChannelData()[0][i])
                    << k.code << " at " << i;
        }
    }
}

TEST(EffectKernelFaults, ResetClearsTheStateAtTheNextCallAndKeepsTheParameters) {
    for (const auto& k : kernels()) {
        Driven d(k);
        for (int call = 0; call < 4; ++call) d.render();
        d.unit->reset();
        // With silent input, anything other than 0 in the next call can only come from state that
        // outlived the reset, so the comparison is exact.
        d.signal = [](size_t) { return 0.0f; };
        d.render();
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 512; ++i)
                ASSERT_EQ(d.driver.output().floatChannelData()[c][i], 0.0f) << k.code << " at " << i;
        for (size_t address = 0; address < k.parameters.size(); ++address)
            EXPECT_EQ(d.unit->dsp()->getParameter(address), k.parameters[address]) << k.code;
    }
}

TEST(EffectKernelFaults, RenderingAllocatesNothing) {
    for (const auto& k : kernels()) {
        Driven d(k);
        // One call before counting keeps first-render work out of the total; the schedule block is
        // fetched early for the same reason.
        d.render();
        auto scheduleParameter = d.unit->scheduleParameterBlock();
        testsupport::resetCountedAllocations();
        {
            // The scope closes before the expectation, so only the loop is counted. That includes
            // the setters and the source callback, which must not allocate either.
            testsupport::CountAllocationsScope scope;
            for (int call = 0; call < 8; ++call) {
                if (!k.parameters.empty()) {
                    // Moves the parameter away, then schedules a 64-frame ramp back from offset
                    // 37. In a 64-frame call the ramp would end at frame 101, so it has to carry
                    // over into the next call.
                    d.unit->dsp()->setParameter(0, k.parameters[0] * 0.9f, false);
                    scheduleParameter(platform::AUEventSampleTimeImmediate + 37, 64, 0, k.parameters[0]);
                }
                if (call == 3) d.unit->reset();  // re-initialises the records in place
                // Bypass is on for call 5 alone, so switching it on and switching it off are both
                // covered.
                d.unit->setShouldBypassEffect(call == 5);
                d.render(call % 2 ? 512 : 64);
            }
        }
        EXPECT_EQ(testsupport::countedAllocations(), 0u) << k.code;
    }
}
