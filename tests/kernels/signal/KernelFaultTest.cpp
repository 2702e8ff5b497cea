// Faults every filter, dynamics, distortion and generator kernel must survive, one table for all
// of them, one CTest test per kernel and fault: parameters at the ends of their ranges at every
// rate, non-finite input and parameters, a minute's tail without subnormals, resets from another
// thread while rendering, a one-channel format, and no allocation while rendering.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/kernels/EffectKernelRender.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/Signals.h"

using namespace testsupport;

namespace {

// What a generator's minute of tail must end in.
enum class Tail {
    silent,    // exact zeros, or a rounding limit cycle far below any sound
    fades,     // quieter at the end than after its first second
    sustains,  // keeps sounding: finite and without subnormals is all
};

struct FaultKernel {
    const char* code;
    std::vector<float> parameters;  // effects: typical settings that decay; generators: the defaults
    bool generator = false;
    std::vector<std::pair<float, float>> ranges = {};  // each parameter's range, where listed
    bool triggered = false;
    bool wavetable = false;
    Tail tail = Tail::silent;
    std::vector<float> tailSettings = {};  // a generator's settings after its first second
};

std::string kernelName(const testing::TestParamInfo<FaultKernel>& info) { return info.param.code; }
void PrintTo(const FaultKernel& k, std::ostream* os) { *os << k.code; }

FaultKernel effect(const char* code, std::vector<float> parameters) { return {code, std::move(parameters)}; }

const std::vector<FaultKernel>& faultKernels() {
    static const std::vector<FaultKernel> all = {
        effect("btlp", {1000}),
        effect("bthp", {500}),
        effect("btbp", {2000, 100}),
        effect("btbr", {3000, 2000}),
        effect("peq0", {1000, 4, 0.707f}),
        effect("peq1", {1000, 4, 0.707f}),
        effect("peq2", {1000, 4, 0.707f}),
        effect("eqfl", {1000, 100, 10}),
        effect("mgld", {1000, 0.5f}),
        effect("tb3f", {500, 0.5f, 0, 0.5f}),
        effect("lp18", {0.5f, 1500, 0.5f}),
        effect("tone", {1000}),
        effect("aton", {1000}),
        effect("dcbk", {}),
        effect("dcbs", {}),
        effect("resn", {4000, 1000}),
        effect("modf", {500, 20}),
        effect("fofi", {1000, 0.007f, 0.04f}),
        effect("stre", {100, 0.5f}),
        effect("cpsr", {4, -20, 0.01f, 0.1f}),
        effect("blnc", {}),
        effect("clip", {1}),
        effect("dist", {2, 0.5f, 0, 0}),
        effect("btcr", {8, 10000}),
        effect("awah", {1, 1, 0.1f}),
        effect("adsr", {0.01f, 0.1f, 0.5f, 0.1f}),
        effect("pshf", {7, 1024, 512}),
        {"wnoz", {1}, true, {{0, 1}}, false, false, Tail::silent, {0}},
        {"pink", {1}, true, {{0, 1}}, false, false, Tail::silent, {0}},
        {"bron", {1}, true, {{0, 1}}, false, false, Tail::silent, {0}},
        {"drip",
         {10, 0.2f, 0, 450, 600, 750, 0.3f},
         true,
         {{0, 100}, {0, 2}, {0, 100}, {0, 22000}, {0, 22000}, {0, 22000}, {0, 1}},
         true},
        {"mbar",
         {1, 1, 3, 0.25f, 0.2f, 500, 0.05f},
         true,
         {{1, 3}, {1, 3}, {0, 10}, {0, 100}, {0, 1}, {0, 1000}, {0, 1}},
         true,
         false,
         Tail::silent,
         {1, 1, 1, 0.25f, 0.2f, 500, 0.05f}},
        // The string's fundamental rings for minutes.
        {"pluk", {110, 0.5f}, true, {{0, 22000}, {0, 1}}, true, false, Tail::fades},
        {"vocw", {160, 0.5f, 1, 0.6f, 0}, true, {{0, 22050}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}, false, false,
         Tail::sustains},
        {"minc", {0.2f, 1, 1}, true, {{0, 100000}, {0, 1}, {0, 1000}}, false, true, Tail::silent, {0.2f, 0, 1}},
        {"pdho",
         {440, 1, 0, 0, 1},
         true,
         {{0, 20000}, {0, 10}, {-1, 1}, {-1000, 1000}, {0.9f, 1.11f}},
         false,
         true,
         Tail::silent,
         {440, 0, 0, 0, 1}},
    };
    return all;
}

float sineAt(size_t n) { return 0.4f * float(std::sin(0.05 * double(n))); }

std::vector<float> sound(size_t frames = 20000) { return testsupport::sine(frames, 330, 44100, 0.5f); }

// A kernel's unit driven call by call; an effect's input is a signal chosen per call (the same on
// every bus and channel).
struct Driven {
    explicit Driven(const FaultKernel& k, double rate = 44100, uint32_t channels = 2,
                    const std::vector<float>* values = nullptr, const std::vector<float>& table = sound(),
                    uint32_t maximumFrames = 512)
        : kernel(k), unit(make(k, values ? *values : k.parameters, rate, channels, table, maximumFrames)), driver(unit) {
        if (!k.generator)
            driver.setSource([this](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
                for (uint32_t c = 0; c < b.format().channelCount(); ++c)
                    for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = signal(size_t(t) + i);
            });
    }

    static std::shared_ptr<TessalyAU> make(const FaultKernel& k, const std::vector<float>& values, double rate,
                                           uint32_t channels, const std::vector<float>& table,
                                           uint32_t maximumFrames) {
        std::shared_ptr<TessalyAU> unit;
        if (k.generator) {
            unit = instantiateAudioUnit(KernelUnitForm::instrument, k.code);
            unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, channels));
            AUParameterAddress address = 0;
            for (float v : values) unit->dsp()->setParameter(address++, v, false);
            if (k.wavetable) unit->setWavetable(table, 0);
            if (k.triggered) unit->trigger(64, 127);
        } else {
            unit = effectUnit(k.code, values, rate, channels);
            // The envelope has its gate opened, so it passes the signal.
            if (std::string(k.code) == "adsr") {
                const uint8_t on[3] = {0x90, 60, 127};
                unit->scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate, 0, 3, on);
            }
        }
        // Before the driver allocates the unit.
        unit->setMaximumFramesToRender(maximumFrames);
        return unit;
    }

    // One call; true when every output sample of every channel is finite and within `limit`.
    bool render(uint32_t frames = 512, float limit = INFINITY) {
        if (driver.render(frames) != platform::noErr) return false;
        for (uint32_t c = 0; c < driver.output().format().channelCount(); ++c)
            for (uint32_t i = 0; i < frames; ++i) {
                const float v = driver.output().floatChannelData()[c][i];
                if (!std::isfinite(v) || std::fabs(v) > limit) return false;
            }
        return true;
    }
    const float* out(uint32_t c = 0) const { return driver.output().floatChannelData()[c]; }

    const FaultKernel& kernel;
    std::shared_ptr<TessalyAU> unit;
    platform::UnitRenderDriver driver;
    std::function<float(size_t)> signal = sineAt;
};

class KernelFaults : public testing::TestWithParam<FaultKernel> {};
// The kernels whose parameter ranges the table lists.
class RangedKernelFaults : public KernelFaults {};
// The kernels that take samples in: the effects' input, the generators' tables.
class SampleTakingKernelFaults : public KernelFaults {};
class EffectKernelFaults : public KernelFaults {};

std::vector<FaultKernel> kernelsWhere(const std::function<bool(const FaultKernel&)>& keep) {
    std::vector<FaultKernel> some;
    for (const auto& k : faultKernels())
        if (keep(k)) some.push_back(k);
    return some;
}

}  // namespace

TEST_P(RangedKernelFaults, EveryParameterAtEachEndOfItsRangeStaysFiniteAtEveryRate) {
    const auto& k = GetParam();
    for (double rate : {8000.0, 44100.0, 192000.0}) {
        for (size_t address = 0; address < k.ranges.size(); ++address) {
            for (float end : {k.ranges[address].first, k.ranges[address].second}) {
                auto values = k.parameters;
                values[address] = end;
                Driven d(k, rate, 2, &values);
                bool finite = true;
                for (int call = 0; call < 40 && finite; ++call) finite = d.render(512, 1e4f);
                EXPECT_TRUE(finite) << "at " << rate << " parameter " << address << " = " << end;
            }
        }
    }
}

TEST_P(SampleTakingKernelFaults, NonFiniteInputDoesNotStayInTheState) {
    const auto& k = GetParam();
    if (k.generator) {
        auto table = sound();
        for (size_t i = 0; i < table.size(); i += 97) table[i] = i % 3 ? NAN : (i % 2 ? INFINITY : -INFINITY);
        Driven d(k, 44100, 2, nullptr, table);
        for (int call = 0; call < 80; ++call) EXPECT_TRUE(d.render()) << "call " << call;
        return;
    }
    Driven d(k);
    d.render();
    d.signal = [](size_t n) {
        const float bad[3] = {NAN, INFINITY, -INFINITY};
        return n % 7 == 0 ? bad[(n / 7) % 3] : sineAt(n);
    };
    d.render();
    d.signal = sineAt;
    for (int call = 0; call < 4; ++call) EXPECT_TRUE(d.render()) << "call " << call;
}

TEST_P(KernelFaults, NonFiniteParametersAreIgnored) {
    const auto& k = GetParam();
    for (AUParameterAddress address = 0; address < k.parameters.size(); ++address) {
        Driven d(k);
        ASSERT_TRUE(d.render());
        for (float bad : {NAN, INFINITY, -INFINITY}) {
            d.unit->dsp()->setParameter(address, bad, false);
            d.unit->scheduleParameterBlock()(platform::AUEventSampleTimeImmediate + 10, 100, address, bad);
            for (int call = 0; call < 2; ++call) d.render();
        }
        EXPECT_EQ(d.unit->dsp()->getParameter(address), k.parameters[address]) << "parameter " << address;
        for (int call = 0; call < 6; ++call) EXPECT_TRUE(d.render()) << "parameter " << address << " call " << call;
    }
}

// A minute of tail in 4096-frame calls: an effect after an impulse, a generator after a second
// of sound at its settings, then at its tail settings (a triggered model struck again). Denormals are flushed during the render
// call, so no tail lingers in subnormal values (slow arithmetic); a narrow resonator may instead
// settle into a limit cycle a few hundred times the smallest normal float, some 700 dB down.
TEST_P(KernelFaults, AMinuteOfTailHasNoSubnormals) {
    const auto& k = GetParam();
    Driven d(k, 44100, 2, nullptr, sound(), 4096);
    d.signal = [](size_t n) { return n == 0 ? 1.0f : 0.0f; };
    constexpr uint32_t block = 4096;
    const size_t second = 44100 / block, calls = 61 * 44100 / block;
    size_t subnormals = 0;
    double early = 0, last = 0;
    for (size_t call = 0; call < calls; ++call) {
        if (call == second && k.generator) {
            AUParameterAddress address = 0;
            for (float v : k.tailSettings) d.unit->dsp()->setParameter(address++, v, false);
            // Struck again, a model takes its tail settings into its scheme.
            if (k.triggered) d.unit->trigger(64, 127);
        }
        ASSERT_TRUE(d.render(block)) << "call " << call;
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < block; ++i)
                if (std::fpclassify(d.out(c)[i]) == FP_SUBNORMAL) ++subnormals;
        const double peak = testsupport::peak(d.out(), block);
        if (call == second + 1) early = peak;
        last = peak;
    }
    EXPECT_EQ(subnormals, 0u);
    switch (k.tail) {
        case Tail::silent:
            EXPECT_LT(last, 1e-30);
            break;
        case Tail::fades:
            EXPECT_GT(early, 0.0);
            EXPECT_LT(last, 0.5 * early);
            break;
        case Tail::sustains:
            EXPECT_GT(last, 1e-4);
            break;
    }
}

TEST_P(KernelFaults, ResetsFromAnotherThreadWhileRenderingAreHarmless) {
    const auto& k = GetParam();
    Driven d(k);
    std::atomic<bool> done{false};
    std::thread resetter([&] {
        while (!done.load(std::memory_order_acquire)) d.unit->reset();
    });
    bool sane = true;
    // An effect's louder settings (the equalisers' gains) bound its output higher.
    const float limit = k.generator ? 20.0f : 100.0f;
    for (int call = 0; call < 2000 && sane; ++call) sane = d.render(256, limit);
    done.store(true, std::memory_order_release);
    resetter.join();
    EXPECT_TRUE(sane);
}

TEST_P(EffectKernelFaults, ResetClearsTheStateAtTheNextCallAndKeepsTheParameters) {
    const auto& k = GetParam();
    Driven d(k);
    for (int call = 0; call < 4; ++call) d.render();
    d.unit->reset();
    d.signal = [](size_t) { return 0.0f; };
    d.render();
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(d.out(c)[i], 0.0f) << "at " << i;
    for (size_t address = 0; address < k.parameters.size(); ++address)
        EXPECT_EQ(d.unit->dsp()->getParameter(address), k.parameters[address]);
}

TEST_P(KernelFaults, AOneChannelFormatIsRenderedAsChannelZeroOfStereo) {
    const auto& k = GetParam();
    Driven mono(k, 44100, 1), stereo(k, 44100, 2);
    for (int call = 0; call < 4; ++call) {
        mono.render();
        stereo.render();
        ASSERT_EQ(mono.driver.output().format().channelCount(), 1u);
        for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(mono.out()[i], stereo.out()[i]) << "at " << i;
    }
}

TEST_P(KernelFaults, RenderingAllocatesNothing) {
    const auto& k = GetParam();
    Driven d(k);
    d.render();
    auto scheduleParameter = d.unit->scheduleParameterBlock();
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        for (int call = 0; call < 8; ++call) {
            if (!k.parameters.empty()) {
                d.unit->dsp()->setParameter(0, k.parameters[0] * 0.9f, false);
                scheduleParameter(platform::AUEventSampleTimeImmediate + 37, 64, 0, k.parameters[0]);
            }
            if (call == 2 && k.generator) d.unit->trigger(64, 127);
            if (call == 3) d.unit->reset();  // re-initialises the records in place
            d.unit->setShouldBypassEffect(call == 5);
            d.render(call % 2 ? 512 : 64);
        }
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelFaults, testing::ValuesIn(faultKernels()), kernelName);
INSTANTIATE_TEST_SUITE_P(Listed, RangedKernelFaults,
                         testing::ValuesIn(kernelsWhere([](const FaultKernel& k) { return !k.ranges.empty(); })),
                         kernelName);
// A generator's samples in are its table.
INSTANTIATE_TEST_SUITE_P(
    Sampled, SampleTakingKernelFaults,
    testing::ValuesIn(kernelsWhere([](const FaultKernel& k) { return !k.generator || k.wavetable; })), kernelName);
INSTANTIATE_TEST_SUITE_P(Effects, EffectKernelFaults,
                         testing::ValuesIn(kernelsWhere([](const FaultKernel& k) { return !k.generator; })),
                         kernelName);
