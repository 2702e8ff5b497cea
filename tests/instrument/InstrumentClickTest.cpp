// Clicks as a musician hears them: at note edges, with every voice busy, in mono and legato with
// glide, on preset and sound changes and on knob jumps while a chord sounds. A click is a
// sample-to-sample step well above the largest step the steady sound itself makes just before
// or just after the change; a DC jump is a mean the steady sound does not have.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/testsupport/instrument/ListeningRig.h"

using oxal::Param;
using namespace testsupport;

namespace {

constexpr double kSettle = 0.4;    // before the change: notes reach their sustain
constexpr double kEdge = 0.25;     // the change and what it sets off
constexpr double kAfter = 0.35;    // the steady sound after the change
constexpr double kAllowance = 1.5; // of the steady sound's largest step

struct EdgeCase {
    const char* what;
    std::function<void(ListeningRig&)> setup;   // knobs, before anything sounds
    std::function<void(ListeningRig&)> before;  // the notes that settle
    std::function<void(ListeningRig&)> change;  // at the edge (offsets inside the block)
};

void chord(ListeningRig& rig, std::initializer_list<uint8_t> notes, uint8_t velocity = 100) {
    for (uint8_t n : notes) rig.on(n, velocity);
}

void shortEnvelopes(ListeningRig& rig) {
    for (Param p : {Param::layer1Release, Param::layer2Release}) rig.set(p, 0.01f);
}

// Renders the case and checks both channels: the change's steps against the steady sound's,
// the mean of the change's stretch against its loudness.
void expectNoClick(const EdgeCase& c, double rate = 44100) {
    SCOPED_TRACE(c.what);
    ListeningRig rig(rate);
    if (c.setup) c.setup(rig);
    rig.render(0.05);  // knobs settle before the first note
    StereoTake take;
    if (c.before) c.before(rig);
    rig.render(kSettle, take);
    c.change(rig);
    rig.render(kEdge + kAfter, take);
    ASSERT_TRUE(takeFinite(take));
    const size_t edge = rig.frames(kSettle), after = rig.frames(kSettle + kEdge), end = take[0].size();
    for (int ch = 0; ch < 2; ++ch) {
        const auto& x = take[size_t(ch)];
        const double steadyBefore = largestStep(x, rig.frames(kSettle / 2), edge);
        const double steadyAfter = largestStep(x, after, end);
        const double atChange = largestStep(x, edge, after);
        const double steady = std::max(steadyBefore, steadyAfter);
        EXPECT_LE(atChange, kAllowance * steady + 1e-4)
            << "channel " << ch << ": steady steps " << steadyBefore << " / " << steadyAfter;
        // DC: over 0.1 s of the change the mean stays small against the loudness.
        const double level = std::max({rmsOver(x, edge - rig.frames(0.1), edge), rmsOver(x, edge, after), 1e-6});
        EXPECT_LE(std::fabs(mean(x, edge, edge + rig.frames(0.1))), 0.1 * level + 1e-5) << "channel " << ch;
        EXPECT_LE(std::fabs(mean(x, after, end)), 0.1 * level + 1e-5) << "channel " << ch;
    }
}

}  // namespace

TEST(InstrumentClicks, NoteEdgesRepeatsAndBusyVoices) {
    const EdgeCase cases[] = {
        {"note on", shortEnvelopes, nullptr, [](ListeningRig& r) { r.on(69, 127, 100); }},
        {"chord on", shortEnvelopes, nullptr, [](ListeningRig& r) { chord(r, {48, 55, 64, 71}, 127); }},
        {"note off", shortEnvelopes, [](ListeningRig& r) { r.on(69, 127); }, [](ListeningRig& r) { r.off(69, 37); }},
        {"chord off", shortEnvelopes, [](ListeningRig& r) { chord(r, {48, 55, 64, 71}, 127); },
         [](ListeningRig& r) {
             for (uint8_t n : {48, 55, 64, 71}) r.off(n, 200);
         }},
        {"same note again", shortEnvelopes, [](ListeningRig& r) { r.on(69, 127); },
         [](ListeningRig& r) { r.on(69, 60, 10); }},
        {"fast repeats", shortEnvelopes, [](ListeningRig& r) { r.on(60, 110); },
         [](ListeningRig& r) {
             for (uint32_t k = 0; k < 8; ++k) {
                 r.off(60, 1 + 300 * k);
                 r.on(60, 110, 150 + 300 * k);
             }
         }},
        {"64 voices, then more", nullptr,
         [](ListeningRig& r) {
             for (uint8_t n = 30; n < 94; ++n) r.on(n, 30);
         },
         [](ListeningRig& r) {
             for (uint8_t n = 94; n < 104; ++n) r.on(n, 127, n - 90);
         }},
        {"64 voices released", shortEnvelopes,
         [](ListeningRig& r) {
             for (uint8_t n = 30; n < 94; ++n) r.on(n, 30);
         },
         [](ListeningRig& r) {
             for (uint8_t n = 30; n < 94; ++n) r.off(n, 5);
         }},
        {"pedal up", shortEnvelopes,
         [](ListeningRig& r) {
             r.midi(0xB0, 64, 127);
             chord(r, {60, 64, 67});
             for (uint8_t n : {60, 64, 67}) r.off(n, 100);
         },
         [](ListeningRig& r) { r.midi(0xB0, 64, 0, 20); }},
        {"all notes off", shortEnvelopes, [](ListeningRig& r) { chord(r, {60, 64, 67}); },
         [](ListeningRig& r) { r.midi(0xB0, 123, 0); }},
    };
    for (const auto& c : cases) expectNoClick(c);
}

TEST(InstrumentClicks, MonoAndLegatoWithGlide) {
    struct Mode {
        const char* what;
        bool legato;
        float glide;
    };
    for (const Mode m : {Mode{"mono", false, 0}, Mode{"mono, glide", false, 0.3f}, Mode{"legato", true, 0},
                         Mode{"legato, glide", true, 0.3f}, Mode{"legato, longest glide", true, 3}}) {
        const auto setup = [m](ListeningRig& r) {
            r.set(Param::monoEnable, 1);
            r.set(Param::legatoEnable, m.legato ? 1 : 0);
            r.set(Param::glideRate, m.glide);
        };
        const std::string name = m.what;
        expectNoClick({(name + ": next note").c_str(), setup, [](ListeningRig& r) { r.on(60); },
                       [](ListeningRig& r) { r.on(67, 100, 90); }});
        expectNoClick({(name + ": back to the held note").c_str(), setup,
                       [](ListeningRig& r) {
                           r.on(60);
                           r.on(72, 100, 4000);
                       },
                       [](ListeningRig& r) { r.off(72, 30); }});
        expectNoClick({(name + ": trill").c_str(), setup, [](ListeningRig& r) { r.on(60); },
                       [](ListeningRig& r) {
                           for (uint32_t k = 0; k < 6; ++k) {
                               r.on(62, 100, 1 + 1500 * k);
                               r.off(62, 700 + 1500 * k);
                           }
                       }});
    }
}

// A preset or a sound picked while a chord sounds: the old sound goes, the new one comes in,
// without a click.
TEST(InstrumentClicks, PresetAndSoundChangesWhileNotesSound) {
    auto preset = std::make_shared<std::optional<platform::PlistDictionary>>();
    const int64_t other = InstrumentAssets().packedMade() ? kPackedId : kSawId;
    const auto otherSound = [other](ListeningRig&) { return other; };
    const EdgeCase cases[] = {
        {"layer 1 sound", nullptr, [](ListeningRig& r) { chord(r, {57, 64, 69}); },
         [otherSound](ListeningRig& r) {
             r.conductor().setExtendedState({{"layer1SoundID", platform::PlistValue(otherSound(r))}});
         }},
        {"both sounds", nullptr, [](ListeningRig& r) { chord(r, {57, 64, 69}); },
         [otherSound](ListeningRig& r) {
             r.conductor().setExtendedState({{"layer1SoundID", platform::PlistValue(otherSound(r))},
                                             {"layer2SoundID", platform::PlistValue(otherSound(r))}});
         }},
        {"preset",
         [preset, otherSound](ListeningRig& r) {
             // A preset with its own volume, mix and sound, made on this unit and put back.
             const auto defaults = r.unit().fullState();
             r.set(Param::masterGain, 1);
             r.set(Param::layerMix, 0.2f);
             r.conductor().setExtendedState({{"layer2SoundID", platform::PlistValue(otherSound(r))}});
             *preset = r.unit().fullState();
             r.unit().setFullState(defaults);
         },
         [](ListeningRig& r) { chord(r, {57, 64, 69}); },
         [preset](ListeningRig& r) { r.unit().setFullState(*preset); }},
    };
    for (const auto& c : cases) expectNoClick(c);
}

// Every continuous knob jumped from one end to the other (and back) while a chord sounds: the
// new value glides in instead of stepping.
TEST(InstrumentClicks, KnobJumpsWhileAChordSounds) {
    for (const auto& row : oxal::kParameterRows) {
        if (row.rounded) continue;  // switches and steps
        for (bool up : {true, false}) {
            const float from = up ? row.lower : row.upper, to = up ? row.upper : row.lower;
            const std::string name = std::string(row.name) + (up ? " up" : " down");
            expectNoClick({name.c_str(), [&](ListeningRig& r) { r.set(row.param, from); },
                           [](ListeningRig& r) { chord(r, {57, 64, 69}); },
                           [&](ListeningRig& r) { r.set(row.param, to); }});
        }
    }
}

// The switches turned on and off while a chord sounds.
TEST(InstrumentClicks, SwitchesWhileAChordSounds) {
    for (Param p : {Param::oxalEnable, Param::monoEnable, Param::legatoEnable, Param::reverbEnable,
                    Param::vintageEnable, Param::layerFilterLink, Param::delaySync, Param::phaserEnable,
                    Param::delayEnable, Param::heatEnable, Param::harmonicFilterEnable}) {
        const auto& row = oxal::row(p);
        for (bool on : {true, false}) {
            const std::string name = std::string(row.name) + (on ? " on" : " off");
            expectNoClick({name.c_str(), [&](ListeningRig& r) { r.set(row.param, on ? row.lower : row.upper); },
                           [](ListeningRig& r) { chord(r, {57, 64, 69}); },
                           [&](ListeningRig& r) { r.set(row.param, on ? row.upper : row.lower); }});
        }
    }
}
