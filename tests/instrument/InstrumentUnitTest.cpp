// The instrument audio unit: registration, creation failures, presets and state, and what it
// renders offline through its render block.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "auv3/RenderThreadMessenger.h"
#include "instrument/OxalInstrument.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/foundation/Console.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/auv3/MemoryPresetPool.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace {

using namespace oxal;
using testsupport::InstrumentAssets;
using platform::AUEventSampleTimeImmediate;
using platform::PlistDictionary;
using platform::PlistValue;

// Bundles one synth unit with its own sample sets and offline driver. The members are in
// dependency order: the conductor is built from the assets' root, the unit from the conductor and
// the driver from the unit. Reordering them would use one before it exists, and destruction runs
// the other way, driver first.
struct UnitFixture {
    explicit UnitFixture(double rate = 44100) {
        // Runs after the members exist but before a driver does, so allocate() later builds the
        // driver over a bus that already has this rate. 44100 leaves the bus as the unit made it,
        // and the tests that count frames at 44100 rely on that default.
        if (rate != 44100) unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, 2));
    }
    InstrumentAssets assets;
    std::shared_ptr<Conductor> conductor = Conductor::create({assets.root()});
    std::shared_ptr<OxalSynth_AudioUnit> unit =
        std::make_shared<OxalSynth_AudioUnit>(oxalSynthComponentDescription(), 0, conductor);
    std::unique_ptr<platform::UnitRenderDriver> driver;

    // render() calls this on first use. A test that uses `driver` directly must call it first,
    // because the pointer is null until then.
    void allocate() { driver = std::make_unique<platform::UnitRenderDriver>(unit); }
    const tessaly::AUInstrumentParameter& p(Param param) const { return conductor->parameter(param); }
    // Takes the value in the parameter's own unit, such as seconds or hertz, and converts it,
    // because the tree's setValue works on the normalised 0 to 1 scale. Tests that want raw
    // normalised values call setValue themselves.
    void write(Param param, float value) const { p(param).parameter()->setValue(p(param).normalisedFromValue(value)); }
    // `offset` counts frames from the start of the next render call, so 2205 at 44.1 kHz comes 50
    // ms in. Nothing sounds until a render follows.
    void midi(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset = 0) const {
        const uint8_t bytes[3] = {status, data1, data2};
        unit->scheduleMIDIEvent(AUEventSampleTimeImmediate + offset, 0, 3, bytes);
    }
    // Left channel of `seconds` rendered in blocks.
    std::vector<float> render(double seconds, uint32_t block = 256) {
        if (!driver) allocate();
        const double rate = unit->outputBusses()[0]->format().sampleRate();
        std::vector<float> out;
        // The last block is cut to what remains, so the result has exactly `total` frames: 0.2 s
        // at 44.1 kHz is 8820 frames, rendered as 34 blocks of 256 and one of 116.
        for (size_t total = size_t(seconds * rate); out.size() < total;) {
            const uint32_t n = uint32_t(std::min<size_t>(block, total - out.size()));
            EXPECT_EQ(driver->render(n), platform::noErr);
            const float* left = driver->output().floatChannelData()[0];
            out.insert(out.end(), left, left + n);
        }
        return out;
    }
};

// Covers the half-open stretch [from, to) and does not check it against the size of x, so callers
// must keep it inside. The floor of 1 on the divisor makes an empty stretch give 0 instead of
// dividing by zero.
double rmsOf(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(std::max<size_t>(1, to - from)));
}

// Power of one frequency over a stretch (Goertzel).
double powerAt(const std::vector<float>& x, size_t from, size_t to, double frequency, double rate) {
    // One real recurrence per sample leaves two states, from which the return line takes the
    // squared magnitude without complex arithmetic. The result is not divided by the length, so
    // compare powers only over stretches of equal length.
    const double w = 2 * testsupport::kPi * frequency / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

TEST(InstrumentUnit, RegisteredInProcessAsAStereoInstrument) {
    InstrumentAssets assets;
    // instantiate() gets nothing but a description, so the sample sets have to reach the new unit
    // through this root. It must be in place before the call.
    testsupport::ScopedAssetRoot root(assets.root());
    registerOxalSynth();
    const auto d = oxalSynthComponentDescription();
    EXPECT_EQ(d.componentType, platform::kAudioUnitType_MusicDevice);
    EXPECT_EQ(d.componentSubType, platform::fourCharCode("oxsy"));
    EXPECT_EQ(d.componentManufacturer, platform::fourCharCode("Tyqz"));
    auto unit = std::dynamic_pointer_cast<OxalSynth_AudioUnit>(platform::AUAudioUnit::instantiate(d));
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->channelCapabilities(), (std::vector<int>{0, 2}));
    EXPECT_EQ(unit->componentName(), std::to_string(d.componentManufacturer) + " : " + std::to_string(d.componentSubType));
    EXPECT_EQ(unit->componentVersion(), 0xFFFFFFFFu);
    // The two getters return different types. The cast brings the concrete conductor to the
    // protocol's pointer type, so the comparison is about one and the same object.
    EXPECT_EQ(unit->conductor().get(), static_cast<tessaly::AUV3ConductorProtocol*>(unit->synthConductor().get()));
    EXPECT_EQ(unit->parameterTree()->allParameters().size(), 61u);
    // Without a view layer the request gets nothing; with one installed, that layer's view over
    // this very unit.
    setPluginViewFactory({});
    // Counts completions over both requests. The final value of 2 shows that the completion also
    // runs when there is no view to hand over.
    int called = 0;
    unit->requestViewController([&](std::shared_ptr<platform::UIViewController> view) {
        ++called;
        EXPECT_EQ(view, nullptr);
    });
    std::shared_ptr<OxalSynth_AudioUnit> madeFor;
    setPluginViewFactory([&](const std::shared_ptr<OxalSynth_AudioUnit>& u) {
        madeFor = u;
        return std::shared_ptr<platform::UIViewController>();
    });
    unit->requestViewController([&](std::shared_ptr<platform::UIViewController>) { ++called; });
    EXPECT_EQ(called, 2);
    EXPECT_EQ(madeFor, unit);
    // The factory outlives this test and its lambda holds `madeFor` by reference, so leaving it
    // installed would let a later request write to a dead local.
    setPluginViewFactory({});
}

TEST(InstrumentUnit, CreationFailsWithTheConductorsErrorWhenAssetsAreMissing) {
    registerOxalSynth();
    struct Case {
        const char* what;
        bool hiss;
        bool removeTable;
        bool removeFolder;
        const char* message;
    };
    // Each case breaks one asset and expects the message for that one. The hiss is left out when
    // the assets are built, while the table and the folder are deleted from a complete set
    // afterwards.
    for (const Case c : {Case{"folder", true, false, true, "No sample-set folder"},
                         Case{"table", true, true, false, "No sound table"},
                         Case{"hiss", false, false, false, "Could not load Oxal-80s-Oxal Hiss SFZ"}}) {
        SCOPED_TRACE(c.what);
        InstrumentAssets assets({c.hiss, {}});
        if (c.removeTable) std::filesystem::remove(assets.path(SFZCollectionFromDB::kPathToTSV));
        if (c.removeFolder) std::filesystem::remove_all(assets.sfzFolder());
        testsupport::ScopedAssetRoot root(assets.root());
        try {
            // Creation reports failure by throwing, so the next line is reached only if a unit was
            // made in spite of the damage. The message is searched for as a part, which lets the
            // error carry more detail around it.
            platform::AUAudioUnit::instantiate(oxalSynthComponentDescription());
            ADD_FAILURE() << "created";
        } catch (const platform::Error& error) {
            EXPECT_NE(error.localizedDescription().find(c.message), std::string::npos) << error.localizedDescription();
        }
    }
}

TEST(InstrumentUnit, PresetsResetLegatoOnlyWhenTheyLoad) {
    UnitFixture f;
    auto pool = std::make_shared<testsupport::MemoryPresetPool>();
    f.unit->setPresetsPool(pool);
    const auto current = f.unit->currentStatePreset();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->id(), 0);
    EXPECT_EQ(current->name(), "currentState");
    EXPECT_EQ(f.unit->loadedPreset(), nullptr);

    // A stored state without a legato entry, with its own master volume.
    f.write(Param::masterGain, 3);
    auto state = *f.unit->fullState();
    // Puts the live gain back to 1 after the state was taken at 3, so that a 3 read after loading
    // can only have come from the preset.
    f.write(Param::masterGain, 1);
    // A reference into the copied state, so the erase below changes what goes into the pool and
    // not the unit. With no legato entry stored, a 0 after loading must come from a reset and not
    // from the preset's data.
    auto& values = *state["stateDictionary"].get<PlistDictionary>();
    values.erase("legatoEnable");
    state["name"] = PlistValue("Soft");
    pool->add(1, "Soft", state);

    f.write(Param::legatoEnable, 1);
    // The pool has no preset 42, so this load fails. Legato was just set to 1, and a reset made
    // before the lookup would show up as 0.
    f.unit->loadPreset(std::make_shared<tessaly::PresetFromDictionary>(std::nullopt, "Missing", 42));
    EXPECT_EQ(f.p(Param::legatoEnable).value(), 1);  // nothing found: nothing changed
    EXPECT_FALSE(f.unit->currentPreset());

    f.unit->loadPreset(pool->list.front());
    EXPECT_EQ(f.p(Param::legatoEnable).value(), 0);
    EXPECT_NEAR(f.p(Param::masterGain).value(), 3, 1e-5);
    ASSERT_TRUE(f.unit->loadedPreset());
    EXPECT_EQ(f.unit->loadedPreset()->name(), "Soft");
}

TEST(InstrumentUnit, AddingAUserPresetTellsTheDelegateTheNewCount) {
    struct Delegate : PresetsUpdatedDelegate {
        std::vector<int64_t> counts;
        void userPresetsUpdated(int64_t count) override { counts.push_back(count); }
    };
    UnitFixture f;
    auto pool = std::make_shared<testsupport::MemoryPresetPool>();
    const auto state = *f.unit->fullState();
    // User presets have negative numbers by the Audio Unit convention, hence -1 and -2 here and -3
    // for the one saved below.
    pool->add(-1, "One", state);
    pool->add(-2, "Two", state);
    f.unit->setPresetsPool(pool);
    auto delegate = std::make_shared<Delegate>();
    // Set after the pool is attached, so `counts` holds just what the save reports: one call with
    // 3, not a call for the pool's first two presets.
    f.unit->presetsUpdatedDelegate = delegate;
    platform::CapturingConsole console;
    f.unit->saveUserPreset({-3, "Three"});
    EXPECT_EQ(delegate->counts, (std::vector<int64_t>{3}));
    EXPECT_TRUE(console.contains("userPresets changed from: 2, updated to: 3"));
}

TEST(InstrumentUnit, FullStateCarriesEveryParameterBothSoundsAndTheDescription) {
    UnitFixture a;
    // A fixed seed gives the same parameter values on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unitInterval(0, 1);
    for (const auto& record : a.conductor->parameters()) record.parameter()->setValue(unitInterval(random));
    // Written after the random pass, which would otherwise overwrite them. Whole semitones, one of
    // them negative, must come back exactly and not just within the tolerance used for the rest.
    a.write(Param::layer1Semi, 3);
    a.write(Param::layer2Semi, -12);
    a.conductor->setExtendedState({{"layer1SoundID", PlistValue(int64_t(testsupport::kSawId))},
                                   {"layer2SoundID", PlistValue(int64_t(testsupport::kPackedId))},
                                   {"presetDescription", PlistValue("Round trip")}});
    const auto state = a.unit->fullState();

    // A second unit with its own conductor, still at its defaults, so matching values can only
    // have travelled through the state.
    UnitFixture b;
    b.unit->setFullState(state);
    for (size_t i = 0; i < kParameterCount; ++i) {
        const auto& x = a.conductor->parameters()[i];
        const auto& y = b.conductor->parameters()[i];
        // The tolerance is relative above 1 and absolute below it: a value of 500 may differ by
        // 0.05, a value of 0.2 by 0.0001.
        EXPECT_NEAR(y.value(), x.value(), 1e-4f * std::max(1.0f, std::fabs(x.value()))) << x.identifier();
    }
    EXPECT_EQ(b.p(Param::layer1Semi).value(), 3);
    EXPECT_EQ(b.p(Param::layer2Semi).value(), -12);
    EXPECT_EQ(b.conductor->layer1LoadedSFZ()->id, testsupport::kSawId);
    EXPECT_EQ(b.conductor->layer2LoadedSFZ()->id, testsupport::kPackedId);
    EXPECT_EQ(b.conductor->presetDescription(), "Round trip");
}

// Layer 1 plays a 441 Hz sawtooth alone; its harmonics from 2.2 kHz up fall by at least 24 dB
// once the cutoff has ramped to 500 Hz (0.06 s).
TEST(InstrumentUnit, LayerCutoffThroughTheTreeRemovesTheHighsWithinItsRamp) {
    UnitFixture f;
    f.conductor->setExtendedState({{"layer1SoundID", PlistValue(int64_t(testsupport::kSawId))}});
    // Layer 2 would add its own sound to the measured harmonics and hide what layer 1's filter
    // removes.
    f.write(Param::layer2Volume, 0);
    f.midi(0x90, 69, 100);
    const double rate = 44100;
    auto before = f.render(0.3);
    f.write(Param::layer1FilterCutoff, 500);
    // Only the last 0.1 s of this take is measured, so the window opens just as the 0.06 s ramp
    // ends. A slower ramp would leave highs in it.
    auto after = f.render(0.06 + 0.1);
    auto highs = [&](const std::vector<float>& x, size_t from, size_t to) {
        double sum = 0;
        // Harmonics 5 to 20 of 441 Hz, from 2205 to 8820 Hz, all well above the new 500 Hz cutoff.
        for (int h = 5; h <= 20; ++h) sum += powerAt(x, from, to, 441.0 * h, rate);
        return sum;
    };
    const size_t window = size_t(0.1 * rate);
    const double open = highs(before, before.size() - window, before.size());
    const double closed = highs(after, after.size() - window, after.size());
    ASSERT_GT(open, 0);
    // 24 dB is a power ratio of about 251. The floor of 1e-30 keeps the division finite if the
    // filter leaves nothing at all.
    EXPECT_GT(10 * std::log10(open / std::max(closed, 1e-30)), 24.0);
    EXPECT_TRUE(testsupport::allFinite(after));
}

// Fully wet with tempo sync at the host's 90 BPM: delay control 0.6 is a quarter of a bar, one
// beat, 0.667 s.
TEST(InstrumentUnit, DelayEchoLandsOnTheHostTempo) {
    UnitFixture f;
    // A caller may pass null for the values it does not want, so each pointer is tested before it
    // is written.
    f.unit->musicalContextBlock = [](double* tempo, double* numerator, platform::NSInteger* denominator, double* beat,
                                     platform::NSInteger* toNextBeat, double* downbeat) {
        if (tempo) *tempo = 90;
        if (numerator) *numerator = 4;
        if (denominator) *denominator = 4;
        if (beat) *beat = 0;
        if (toNextBeat) *toNextBeat = 0;
        if (downbeat) *downbeat = 0;
        return true;
    };
    f.write(Param::delayEnable, 1);
    f.write(Param::delaySync, 1);
    f.write(Param::delayControl, 0.6f);
    f.write(Param::delayFeedback, 0);
    // With no dry signal in the output, the first thing heard after the note is its echo, and the
    // onset measured below is the delay time itself.
    f.write(Param::delayMix, 1);
    f.write(Param::layer1Release, 0.01f);
    f.write(Param::layer2Release, 0.01f);
    f.render(0.5);  // the delay time glides to its value
    EXPECT_EQ(f.conductor->bpm(), 90);
    EXPECT_EQ(f.conductor->oxalInstrument().delay->bpm(), 90);
    f.midi(0x90, 69, 100);
    // The note lasts 50 ms. Its echo is due at about frame 29,400 of the 52,920 rendered, and zero
    // feedback leaves no second one.
    f.midi(0x80, 69, 0, 2205);
    const auto out = f.render(1.2);
    float peak = testsupport::peak(out);
    ASSERT_GT(peak, 0);
    // The onset is the first sample to reach 5% of the peak. The peak must be above zero, or the
    // threshold would be zero and frame 0 would count as the onset.
    size_t onset = 0;
    while (onset < out.size() && std::fabs(out[onset]) < 0.05f * peak) ++onset;
    EXPECT_NEAR(double(onset) / 44100, 60.0 / 90, 0.01);
}

TEST(InstrumentUnit, NotesEndOnVelocityZeroThePedalAndABurstOfNoteOffs) {
    UnitFixture f;
    f.write(Param::oxalNoise, 0.5f);  // the hiss must stop too
    f.write(Param::layer1Release, 0.05f);
    f.write(Param::layer2Release, 0.05f);
    // The last 0.1 s of each take, so the 0.05 s releases have long ended when silence is
    // expected.
    const size_t tail = 4410;
    auto endRms = [&](const std::vector<float>& x) { return rmsOf(x, x.size() - tail, x.size()); };

    f.midi(0x90, 60, 100);
    EXPECT_GT(endRms(f.render(0.2)), 1e-3);
    // A note-on with velocity 0 is a note-off in MIDI.
    f.midi(0x90, 60, 0);
    EXPECT_LT(endRms(f.render(0.5)), 1e-4);

    // 64 is the lowest controller value that means pedal down, and the 63 sent later is the
    // highest that means up, so the two test both sides of the threshold.
    f.midi(0xB0, 64, 64);
    f.midi(0x90, 62, 100);
    f.midi(0x80, 62, 0, 256);
    EXPECT_GT(endRms(f.render(0.5)), 1e-3);  // held by the pedal
    f.midi(0xB0, 64, 63);
    EXPECT_LT(endRms(f.render(0.5)), 1e-4);

    for (uint8_t n = 40; n < 80; ++n) f.midi(0x90, n, 90);
    EXPECT_GT(endRms(f.render(0.2)), 1e-3);
    // Also sends note-offs for the 88 keys that are not sounding. They must do no harm, nor crowd
    // out the 40 that matter.
    for (int n = 0; n < 128; ++n) f.midi(0x80, uint8_t(n), 0);  // all notes off at once
    EXPECT_LT(endRms(f.render(0.5)), 1e-4);
}

// Random automation of every parameter (with NaN and denormal-range values), random notes, bends
// and pedals, at three rates and six block sizes: finite output and no allocation while rendering.
// About 0.6 s of audio per combination.
TEST(InstrumentUnit, SurvivesHostileAutomationAtEveryRateAndBlockSize) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> unitInterval(0, 1);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        UnitFixture f(rate);
        f.write(Param::delayEnable, 1);
        f.write(Param::reverbEnable, 1);
        // The loop below drives `f.driver` directly, and the driver should be set up before any
        // allocation is counted.
        f.allocate();
        const auto parameters = f.unit->parameterTree()->allParameters();
        for (uint32_t block : {1u, 17u, 64u, 256u, 1024u, 4096u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, block " + std::to_string(block));
            const uint32_t calls = std::max(1u, uint32_t(0.6 * rate) / block);
            f.render(0.01);  // warm up this block size's path
            tessaly::RenderThreadMessenger::shared().flush();
            testsupport::resetCountedAllocations();
            // Gathers the result over the whole block size, so one bad sample is reported once and
            // not again for each of the thousands after it.
            bool finite = true;
            for (uint32_t call = 0; call < calls; ++call) {
                // Sends events about every 512 frames whatever the block size: each 8th call at 64
                // frames, each 512th at 1. Above 512 the quotient is 0, and the floor of 1 makes
                // it every call and avoids a modulo by zero.
                if (call % std::max(1u, 512u / block) == 0) {
                    for (int k = 0; k < 3; ++k) {
                        const auto& parameter = parameters[random() % parameters.size()];
                        const float choice = unitInterval(random);
                        // About 10% NaN, 10% 1e-39, which lies below the smallest normal float, 5%
                        // a value under the normalised range, and the other 75% ordinary values.
                        const float value = choice < 0.1f   ? std::nanf("")
                                            : choice < 0.2f ? 1e-39f
                                            : choice < 0.25f ? -3.0f
                                                            : unitInterval(random);
                        // The offset stays below `block`, so the change lands inside the coming
                        // call, either as a ramp over 64 frames or as a jump.
                        f.unit->scheduleParameter(AUEventSampleTimeImmediate + random() % block, random() % 2 ? 64 : 0,
                                                  parameter->address(), value);
                    }
                    const uint8_t note = uint8_t(36 + random() % 48);
                    // Two in three are note-ons, the rest note-offs for random keys that may not
                    // be down. A note-on can also draw velocity 0 and so act as a note-off.
                    f.midi(random() % 3 ? 0x90 : 0x80, note, uint8_t(random() % 128), random() % block);
                    if (random() % 8 == 0) f.midi(0xE0, uint8_t(random() % 128), uint8_t(random() % 128));
                    if (random() % 8 == 0) f.midi(0xB0, 64, uint8_t(random() % 128));
                }
                // Opened after this call's events are queued, so that the scheduling is kept out
                // of the count and the rendering is in it.
                testsupport::CountAllocationsScope counting;
                ASSERT_EQ(f.driver->render(block), platform::noErr);
                const auto& out = f.driver->output();
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t i = 0; i < block; ++i) finite = finite && std::isfinite(out.floatChannelData()[c][i]);
            }
            EXPECT_EQ(testsupport::countedAllocations(), 0u);
            EXPECT_TRUE(finite);
            tessaly::RenderThreadMessenger::shared().flush();
        }
    }
}

}  // namespace

namespace {

// A host switching presets from its main thread while the render thread plays: each preset
// brings its own sounds and values.
TEST(InstrumentUnit, CurrentPresetChangesWhileTheRenderThreadPlays) {
    UnitFixture f;
    auto pool = std::make_shared<testsupport::MemoryPresetPool>();
    f.unit->setPresetsPool(pool);
    // Built here because the render thread uses the driver as soon as it starts.
    f.allocate();
    for (int64_t id : {1, 2}) {
        f.write(Param::masterGain, id == 1 ? 0.5f : 1.5f);
        f.conductor->setExtendedState(
            {{"layer1SoundID", PlistValue(int64_t(id == 1 ? testsupport::kSawId : testsupport::kPackedId))},
             {"presetDescription", PlistValue(id == 1 ? "One" : "Two")}});
        // Stores the state as it stands after the writes above, so preset 1 has gain 0.5 and
        // preset 2 has 1.5, each with its own layer 1 sound and description.
        pool->add(id, id == 1 ? "One" : "Two", *f.unit->fullState());
    }
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (uint8_t note = 0; !done.load(); note = uint8_t((note + 1) % 24)) {
            f.midi(0x90, uint8_t(48 + note), 100);
            EXPECT_EQ(f.driver->render(128), platform::noErr);
            // Queued after the render, so the note sounds for one block of 128 frames and ends at
            // the start of the next.
            f.midi(0x80, uint8_t(48 + note), 0);
        }
    });
    // Even rounds choose preset 1 and odd rounds preset 2. The last round is 39, which is why the
    // checks below expect "Two" and 1.5.
    for (int i = 0; i < 40; ++i) f.unit->setCurrentPreset(platform::AUAudioUnitPreset{1 + i % 2, i % 2 ? "Two" : "One"});
    done = true;
    // The checks wait for the render thread to end, so they read a unit that nothing else is
    // driving.
    render.join();
    EXPECT_EQ(f.unit->currentPreset()->number, 2);
    EXPECT_EQ(f.conductor->presetDescription(), "Two");
    EXPECT_NEAR(f.p(Param::masterGain).value(), 1.5f, 1e-5);
}

}  // namespace

// A host's panic, a pedal held or not: controller 120 stops every voice at once, 123 releases
// every note; reset() stops every voice and also ends the effects' tails at once.
TEST(InstrumentUnit, PanicAndResetSilenceEveryVoiceAndTail) {
    const size_t tail = 2205;
    auto endRms = [&](const std::vector<float>& x) { return rmsOf(x, x.size() - tail, x.size()); };
    struct Case {
        const char* name;
        bool effects;   // reverb and delay on, with their tails
        float release;  // of both layers, in seconds
        std::function<void(UnitFixture&)> panic;
    };
    // The 5 s releases are far longer than the 0.3 s rendered after the panic, so silence there
    // means the voices were cut. All notes off lets releases run, so its case uses 0.05 s. It is
    // sent on another channel than the notes, which shows that it reaches across channels.
    const Case cases[] = {
        {"all sound off", false, 5, [](UnitFixture& f) { f.midi(0xB0, 120, 0); }},
        {"all notes off", false, 0.05f, [](UnitFixture& f) { f.midi(0xB3, 123, 0); }},
        {"reset", true, 5, [](UnitFixture& f) { f.unit->reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitFixture f;
        f.write(Param::layer1Release, c.release);
        f.write(Param::layer2Release, c.release);
        f.write(Param::reverbEnable, c.effects ? 1 : 0);
        f.write(Param::reverbMix, c.effects ? 1 : 0);
        f.write(Param::delayEnable, c.effects ? 1 : 0);
        f.write(Param::delayMix, c.effects ? 0.5f : 0);
        f.write(Param::delayFeedback, c.effects ? 0.9f : 0);
        // The pedal is down in every case, so a panic that left held notes to the pedal would
        // fail.
        f.midi(0xB0, 64, 127);
        for (uint8_t n : {48, 60, 67}) f.midi(0x90, n, 110);
        EXPECT_GT(endRms(f.render(0.4)), 1e-3);
        c.panic(f);
        EXPECT_LT(endRms(f.render(0.3)), 1e-4);
        // Notes play again afterwards.
        f.midi(0xB0, 64, 0);
        f.midi(0x90, 60, 110);
        EXPECT_GT(endRms(f.render(0.3)), 1e-3);
    }
}

// The application's panic button: pedal up, all notes off and all sound off on all sixteen
// channels at once. A note played in the next period sounds in it: the burst leaves the
// samplers' queues room.
TEST(InstrumentUnit, APanicOnEveryChannelLeavesTheNextNoteOnTime) {
    UnitFixture f;
    f.write(Param::layer1Release, 0.05f);
    f.write(Param::layer2Release, 0.05f);
    f.midi(0xB3, 64, 127);
    f.midi(0x93, 50, 100);
    EXPECT_GT(rmsOf(f.render(0.2), 0, 4410), 1e-3);
    // These 128 note-offs and the 48 controller messages after them are all queued before a single
    // render, 176 in one period.
    for (uint8_t note = 0; note < 128; ++note) f.midi(0x80, note, 0);
    for (uint8_t channel = 0; channel < 16; ++channel)
        for (uint8_t controller : {64, 123, 120}) f.midi(uint8_t(0xB0 | channel), controller, 0);
    // What the output's 5 Hz offset filter holds of the cut wave stays.
    const auto cut = f.render(256.0 / 44100);
    EXPECT_LT(rmsOf(cut, cut.size() - 64, cut.size()), 1e-2);
    f.midi(0x90, 60, 110);
    const auto next = f.render(256.0 / 44100);
    // Skips the first 128 frames, which leaves room for the limiter's look-ahead of about 44
    // frames and for the attack. A note put off to the next period would leave this half silent.
    EXPECT_GT(rmsOf(next, 128, next.size()), 1e-3);
}

TEST(InstrumentUnit, ReportsTheLimitersLookAheadAsLatency) {
    UnitFixture f;
    f.allocate();
    const double rate = f.unit->outputBusses()[0]->format().sampleRate();
    // Allows one frame of difference, since a look-ahead in whole frames cannot be exactly 1 ms at
    // 44.1 kHz.
    EXPECT_NEAR(f.unit->latency(), 0.001, 1.0 / rate);
    double seconds = 0;
    // Goes in as the room available at `seconds`, so it must be set before the call.
    uint32_t size = sizeof seconds;
    ASSERT_EQ(f.unit->getProperty(platform::kAudioUnitProperty_Latency, platform::kAudioUnitScope_Global, 0, &seconds, &size),
              platform::noErr);
    EXPECT_EQ(seconds, f.unit->latency());
}

// Saving and restoring the full state gives back exactly what was saved, however often it goes
// round (the taper-3 parameters' conversions would otherwise move a value by a unit in the last
// place each time).
TEST(InstrumentUnit, FullStateRoundTripsAreExactAndDoNotDrift) {
    UnitFixture a;
    std::mt19937 random(31);
    std::uniform_real_distribution<float> unitInterval(0, 1);
    for (const auto& record : a.conductor->parameters()) record.parameter()->setValue(unitInterval(random));
    const auto saved = a.unit->fullState();
    ASSERT_TRUE(saved);
    const auto* values = saved->at("parameters").get<PlistDictionary>();
    ASSERT_TRUE(values);
    UnitFixture b;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Even rounds load a's saved state and odd rounds give b back its own. Either way the
        // result is compared with what a first saved, so a change made in one odd round cannot
        // become the new reference.
        b.unit->setFullState(round % 2 ? b.unit->fullState() : saved);
        const auto again = b.unit->fullState();
        const auto* now = again->at("parameters").get<PlistDictionary>();
        ASSERT_TRUE(now);
        for (const auto& [key, value] : *values) {
            ASSERT_TRUE(now->count(key)) << key;
            // Exact on purpose: a tolerance would let through the last-place changes this test
            // looks for.
            EXPECT_EQ(*now->at(key).number(), *value.number()) << key;
        }
    }
}

// A quiet unit stops rendering its graph once its tails are over, and the call that brings the
// next note or parameter write renders as if it had never stopped: the whole take (notes, the
// delay's echoes and the reverb's tail, the silence, a write and a note in it) is sample for
// sample the take of a unit that never sleeps: with the default settings, with every modulation
// running, and with heat (whose offset the filter after it takes away).
TEST(InstrumentUnit, SleepsOnceItsTailsAreOverAndWakesAsIfItHadNot) {
    struct Setting {
        Param param;
        float value;
    };
    const std::vector<std::vector<Setting>> configurations = {
        {},
        {{Param::delayEnable, 1}, {Param::delayFeedback, 0.3f}, {Param::delayMix, 0.5f}, {Param::reverbEnable, 1},
         {Param::tremoloDepth, 0.6f}, {Param::tremoloRate, 3}, {Param::autoPanDepth, 0.8f}, {Param::autoPanRate, 1.3f},
         {Param::phaserEnable, 1}},
        {{Param::heatEnable, 1}, {Param::heatFire, 0.6f}},
    };
    for (size_t k = 0; k < configurations.size(); ++k) {
        SCOPED_TRACE("configuration " + std::to_string(k));
        UnitFixture awake, sleepy;
        // The only difference between the two units. Everything after it is applied to both alike,
        // so a differing sample must come from sleeping or waking.
        awake.unit->setSleepsWhenQuiet(false);
        for (auto* f : {&awake, &sleepy}) {
            for (const auto& s : configurations[k]) f->write(s.param, s.value);
            f->allocate();
        }
        // Times below are rounded down to whole calls of 256 frames: the first note ends in call
        // 51, the write comes at 5167, the late note at 7062 and its end at 7096, out of 7268
        // calls.
        constexpr uint32_t kCall = 256;
        const uint32_t rate = 44100;
        // Call index: what happens at its start (offsets inside the call for the later note).
        const size_t noteOff = size_t(0.3 * rate) / kCall, written = size_t(30.0 * rate) / kCall,
                     lateNote = size_t(41.0 * rate) / kCall, lateOff = lateNote + size_t(0.2 * rate) / kCall,
                     calls = lateOff + size_t(1.0 * rate) / kCall;
        std::vector<float> left[2], right[2];
        // 0 stands for "not yet". No real sleep can be lost that way, as the first note starts in
        // call 0.
        size_t firstSleep = 0;
        bool sleepingAtTheNote = false;
        for (size_t c = 0; c < calls; ++c) {
            for (int u = 0; u < 2; ++u) {
                UnitFixture& f = u == 0 ? awake : sleepy;
                if (c == 0) f.midi(0x90, 69, 100);
                if (c == noteOff) f.midi(0x80, 69, 0);
                if (c == written) f.write(Param::layer1Volume, 0.7f);
                // Lands 100 frames into the call, so the unit has to wake for an event that is not
                // at the start of a block.
                if (c == lateNote) f.midi(0x90, 72, 90, 100);
                if (c == lateOff) f.midi(0x80, 72, 0);
                ASSERT_EQ(f.driver->render(kCall), platform::noErr);
                const auto& out = f.driver->output();
                left[u].insert(left[u].end(), out.floatChannelData()[0], out.floatChannelData()[0] + kCall);
                right[u].insert(right[u].end(), out.floatChannelData()[1], out.floatChannelData()[1] + kCall);
            }
            if (!firstSleep && sleepy.unit->isAsleep()) firstSleep = c;
            // Reads the state after the last call before the late note, which proves that the note
            // really wakes a sleeping unit.
            if (c + 1 == lateNote) sleepingAtTheNote = sleepy.unit->isAsleep();
        }
        ASSERT_GT(firstSleep, 0u) << "never slept";
        EXPECT_LT(firstSleep, written) << "asleep only after " << double(firstSleep * kCall) / rate << " s";
        EXPECT_TRUE(sleepingAtTheNote) << "asleep again 10 s after the write";
        EXPECT_FALSE(sleepy.unit->isAsleep()) << "the late note's release still sounds";
        // Looks at the sleeping unit's left channel over 16 calls, about 93 ms. Without it, two
        // takes that both missed the note would still compare equal.
        EXPECT_GT(testsupport::peak(left[1].data() + lateNote * kCall, 4096), 0.01) << "the late note sounds";
        EXPECT_TRUE(left[0] == left[1] && right[0] == right[1]);
        // The comparison above already decides the result. This search only adds where the takes
        // part, and stops at the first frame so that the log stays short.
        for (size_t i = 0; i < left[0].size(); ++i)
            if (left[0][i] != left[1][i] || right[0][i] != right[1][i]) {
                ADD_FAILURE() << "first difference at frame " << i << " (" << double(i) / rate << " s)";
                break;
            }
    }
}
