// The whole instrument chain rendered offline through the engine: a note's sound and release,
// the tempo-synced echo, the reverb tail, the limiter's ceiling and the layer filters at host
// rates far from the sample sets' own. Each render is a few seconds of audio.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/Settings.h"
#include "instrument/OxalInstrument.h"
#include "platform/effects/DynamicsUnit.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace oxal;
using namespace testsupport;
using testsupport::toDecibels;

namespace {

struct OfflineInstrument {
    explicit OfflineInstrument(OxalInstrument& instrument) : rate(tessaly::Settings::audioFormat().sampleRate()) {
        engine.setOutput(instrument.output());
        started = engine.startTest(60) != nullptr;
    }
    // Appends `seconds` to both channels.
    void render(double seconds) {
        auto b = engine.render(seconds);
        ASSERT_TRUE(b);
        for (int c = 0; c < 2; ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), b->floatChannelData()[c],
                                  b->floatChannelData()[c] + b->frameLength());
    }
    // RMS in dB of channel c over [from, to) seconds.
    double level(int c, double from, double to) const {
        const auto& x = out[size_t(c)];
        const size_t a = size_t(from * rate), b = std::min(x.size(), size_t(to * rate));
        if (b <= a) return -400;
        return toDecibels(testsupport::rms(x.data() + a, b - a));
    }
    double peak() const { return std::max(testsupport::peak(out[0]), testsupport::peak(out[1])); }

    double rate;
    tessaly::AudioEngine engine;
    bool started = false;
    std::array<std::vector<float>, 2> out;
};

// Effects that would blur the measurements off: tremolo still, reverb muted.
void quiet(OxalInstrument& inst) {
    inst.tremolo->depth = 0;
    inst.verb->setMix(0);
    inst.verb->setBypass(true);
}

}  // namespace

TEST(InstrumentRender, ANoteSoundsOnBothChannelsAndEndsAfterItsRelease) {
    InstrumentAssets assets;
    OxalInstrument inst(assets.collection());
    OfflineInstrument r(inst);
    ASSERT_TRUE(r.started);
    inst.play(60, 100, 0);
    r.render(0.5);
    inst.stop(60, 0);
    r.render(4.0);
    for (int c = 0; c < 2; ++c) {
        EXPECT_GT(r.level(c, 0.1, 0.5), -30) << c;
        EXPECT_LT(r.level(c, 3.5, 4.5), -80) << c;
    }
    EXPECT_TRUE(testsupport::allFinite(r.out[0]) && testsupport::allFinite(r.out[1]));
}

TEST(InstrumentRender, TheTempoSyncedDelayEchoesAtItsTime) {
    InstrumentAssets assets;
    OxalInstrument inst(assets.collection());
    quiet(inst);
    inst.setLayer1ReleaseDuration(0.01f);
    inst.setLayer2ReleaseDuration(0.01f);
    OfflineInstrument r(inst);
    ASSERT_TRUE(r.started);
    // Time changes ramp while the engine renders.
    inst.delay->setTempSyncEnabled(true);
    inst.delay->setBpm(90);
    inst.delay->setDelayControl(0.6f);  // a quarter of a bar
    inst.delay->setFeedback(0);
    inst.delay->setDryWetMix(0.5f);
    const double echo = 60.0 / 90.0;
    r.render(0.3);  // the delay time has ramped to its value
    inst.play(60, 110, 0);
    r.render(0.05);
    inst.stop(60, 0);
    r.render(1.5);
    const double t0 = 0.3;
    const double dry = r.level(0, t0, t0 + 0.05);
    EXPECT_GT(dry, -40);
    EXPECT_LT(r.level(0, t0 + 0.2, t0 + echo - 0.05), dry - 50);
    EXPECT_GT(r.level(0, t0 + echo + 0.005, t0 + echo + 0.045), dry - 10);
    EXPECT_LT(r.level(0, t0 + echo + 0.2, t0 + 1.4), dry - 50);
}

TEST(InstrumentRender, TheReverbLengthensTheTail) {
    InstrumentAssets assets;
    std::vector<double> tails;
    for (bool verbOn : {false, true}) {
        OxalInstrument inst(assets.collection());
        quiet(inst);
        inst.setLayer1ReleaseDuration(0.05f);
        inst.setLayer2ReleaseDuration(0.05f);
        OfflineInstrument r(inst);
        ASSERT_TRUE(r.started);
        if (verbOn) {
            inst.verb->setBypass(false);
            inst.verb->setMix(1);
            inst.verb->setVerbAmount(0.9f);
            inst.verb->setLoCut(0);
        }
        inst.play(60, 110, 0);
        r.render(0.3);
        inst.stop(60, 0);
        r.render(1.5);
        tails.push_back(r.level(0, 0.8, 1.3) - r.level(0, 0.1, 0.3));
    }
    EXPECT_LT(tails[0], -80);
    EXPECT_GT(tails[1], -40);
    EXPECT_GT(tails[1], tails[0] + 30);
}

// The limiter's ceiling holds at the output with every control pushed up, the fixed gain stage
// and the master volume before it.
TEST(InstrumentRender, TheLimiterHoldsItsCeilingWithEveryControlAtItsMaximum) {
    InstrumentAssets assets;
    OxalInstrument inst(assets.collection());
    inst.limiter->setAmount(1);
    inst.masterAmplifier->setGain(4);
    inst.noiseSampler->masterVolume = 1;
    inst.verb->setMix(1);
    inst.delay->setDryWetMix(0);
    inst.delay->setFeedback(1);
    inst.layer1Filter->resonance = tessaly::KorgLowPassFilter::resonanceDef().range.upper;
    inst.layer2Filter->resonance = tessaly::KorgLowPassFilter::resonanceDef().range.upper;
    OfflineInstrument r(inst);
    ASSERT_TRUE(r.started);
    for (uint8_t note : {48, 52, 55, 60, 64, 67, 72, 76}) inst.play(note, 127, 0);
    r.render(2.0);
    const double ceiling = platform::PeakLimiterDSP::kCeiling;
    EXPECT_TRUE(testsupport::allFinite(r.out[0]) && testsupport::allFinite(r.out[1]));
    EXPECT_LE(r.peak(), ceiling * 1.0001);
    EXPECT_GT(r.peak(), ceiling * 0.5);
}

// Cutoff 22,050 Hz is above half of 22.05 kHz: the filter keeps below its Nyquist and sounds.
TEST(InstrumentRender, LayerFiltersStayBelowNyquistAtEveryHostRate) {
    for (double rate : {22050.0, 96000.0}) {
        SCOPED_TRACE(rate);
        tessaly::Settings::ScopedAudioFormat format(*platform::AVAudioFormat::standard(rate, 2));
        InstrumentAssets assets;
        OxalInstrument inst(assets.collection());
        quiet(inst);
        inst.layer1Filter->cutoffFrequency = 22050;
        inst.layer2Filter->cutoffFrequency = 22050;
        OfflineInstrument r(inst);
        ASSERT_TRUE(r.started);
        ASSERT_EQ(r.rate, rate);
        inst.play(69, 100, 0);
        r.render(0.5);
        EXPECT_TRUE(testsupport::allFinite(r.out[0]) && testsupport::allFinite(r.out[1]));
        EXPECT_GT(r.level(0, 0.1, 0.5), -30);
        EXPECT_LT(r.peak(), 4.0);
        // The sine's pitch survives the filter at its own frequency.
        EXPECT_NEAR(testsupport::dominantFrequency(
                        std::vector<float>(r.out[0].begin() + long(0.1 * rate), r.out[0].begin() + long(0.5 * rate)), rate),
                    441, 2);
    }
}
