// The ready-made standalone screen: keys to notes, the octave strip, the latch and the settings
// applied once the engine exists.
#include <gtest/gtest.h>

#include "app/KeyboardControls.h"
#include "host/StandaloneSettings.h"
#include "platform/audio/AudioSession.h"
#include "tests/app/AppTestSupport.h"

using namespace tessaly;
using namespace testsupport::app;

namespace {

// Exercises the standalone keyboard screen over the recording instrument on the null device. The
// fixture stores any given settings, builds the wrapper and starts it with a forced registration,
// after which the engine appears asynchronously. Tests that look at MIDI or applied settings
// therefore wait for hosted() first, then press keys or buttons and compare the recorder's
// messages byte for byte.
struct SynthWrapperFixture {
    ScratchDefaults store;
    std::shared_ptr<StandaloneSynthWrapper> wrapper;
    explicit SynthWrapperFixture(const std::optional<vantor::AudioInstrumentAppSettings>& stored = std::nullopt) {
        // Saved before the wrapper is built, so the settings are in the store whenever the wrapper
        // reads them.
        if (stored) stored->saveToUserDefaults(*store.defaults);
        wrapper = std::make_shared<StandaloneSynthWrapper>(*store.defaults);
        wrapper->hostEngineOptions.device = vantor::HostEngineOptions::Device::null;
        wrapper->hostEngineOptions.defaults = store.defaults.get();
        wrapper->hostEngineOptions.printer = [](const std::string&) {};
        wrapper->printer = [](const std::string&) {};
        wrapper->requestViewController = [](const std::shared_ptr<platform::AVAudioUnit>&,
                                            std::function<void(std::shared_ptr<platform::UIViewController>)> done) {
            done(std::make_shared<platform::UIViewController>());
        };
        // The counter is shared by all fixtures, so each start gets its own four-character
        // subtype, "kcaw", then "kcbw", repeating only after 26.
        static int n = 0;
        wrapper->start("Test", "kc" + std::string(1, char('a' + n++ % 26)) + "w", recordingFactory(), 2, true);
    }
    ~SynthWrapperFixture() {
        // Releases the wrapper and runs the queued work while the defaults store still exists.
        wrapper.reset();
        pump();
    }
    bool hosted() { return eventually([&] { return wrapper->hostEngine() != nullptr; }); }
};

}  // namespace

TEST(StandaloneSynthWrapper, KeysPlayFromTheKeyboardsFirstNoteClampedTo127) {
    SynthWrapperFixture f;
    ASSERT_TRUE(f.hosted());
    EXPECT_EQ(f.wrapper->keyboard()->octave(), 60);
    EXPECT_EQ(f.wrapper->keyboard()->numberOfKeys(), 26);
    auto synth = lastSynth().lock();
    // Keys count from the first note: 60 + 70 = 130 is held at 127, the highest MIDI note. The
    // key-up must clamp the same way, or the sounding note would never get its note-off. Key 2
    // gives 62.
    f.wrapper->pianoKeyDown(70);
    f.wrapper->pianoKeyUp(70);
    f.wrapper->pianoKeyDown(2);
    ASSERT_TRUE(eventually([&] { return synth->count() >= 3; }));
    const auto got = synth->messages();
    EXPECT_TRUE(got[0] == std::vector<uint8_t>({0x90, 127, 100}));
    EXPECT_TRUE(got[1] == std::vector<uint8_t>({0x80, 127, 0}));
    EXPECT_TRUE(got[2] == std::vector<uint8_t>({0x90, 62, 100}));
}

TEST(StandaloneSynthWrapper, OctaveButtonsStepTheFirstNoteWithinTheirRange) {
    SynthWrapperFixture f;
    // No wait for the engine here, since only the keyboard and the label are read.
    auto& controls = *f.wrapper->keyboardControls();
    struct Step {
        TitleButton* button;
        int firstNote;
        std::string label;
    };
    const std::vector<Step> steps = {
        {controls.octaveUpButton(), 72, "+1"}, {controls.octaveUpButton(), 84, "+2"}, {controls.octaveUpButton(), 96, "+3"},
        {controls.octaveUpButton(), 96, "+3"},  // held at the top, and still reported
    };
    for (const auto& s : steps) {
        s.button->tap();
        EXPECT_EQ(f.wrapper->keyboard()->octave(), s.firstNote);
        EXPECT_EQ(controls.octaveLabel()->text(), s.label);
    }
    // A fresh fixture, so the count down starts from octave 0 and not from +3.
    SynthWrapperFixture g;
    auto& down = *g.wrapper->keyboardControls();
    // Five taps but only four steps: 60 - 4 x 12 = 12, and the fifth changes nothing.
    for (int i = 0; i < 5; ++i) down.octaveDnButton()->tap();
    EXPECT_EQ(down.currentOctave(), -4);
    EXPECT_EQ(g.wrapper->keyboard()->octave(), 12);
    EXPECT_EQ(down.octaveLabel()->text(), " -4");
    down.buttonAction(nullptr);  // another sender does nothing
    EXPECT_EQ(down.currentOctave(), -4);
}

TEST(StandaloneSynthWrapper, LatchOffReleasesEveryNoteAndLatchOnSendsNothing) {
    SynthWrapperFixture f;
    ASSERT_TRUE(f.hosted());
    auto synth = lastSynth().lock();
    auto* hold = f.wrapper->keyboardControls()->holdButton();
    const int keys = f.wrapper->keyboard()->numberOfKeys();
    // Either way the keyboard itself reports every key up (a note-off per shown key); turning the
    // latch off adds a note-off for every note.
    hold->tap();  // on
    EXPECT_TRUE(f.wrapper->keyboard()->latch);
    // The wait ends as soon as enough messages are in, so the short pause after it gives any
    // surplus message time to show before the exact count is checked.
    ASSERT_TRUE(eventually([&] { return synth->count() >= size_t(keys); }));
    waitFor(0.05);
    ASSERT_EQ(synth->count(), size_t(keys));
    hold->tap();  // off
    EXPECT_FALSE(f.wrapper->keyboard()->latch);
    // With 26 keys this is 2 x 26 + 128 = 180 messages.
    const size_t total = size_t(2 * keys + 128);
    ASSERT_TRUE(eventually([&] { return synth->count() >= total; }));
    waitFor(0.05);
    const auto got = synth->messages();
    ASSERT_EQ(got.size(), total);
    // The modulo covers both runs of key releases: indices 0 to 25 are notes 60 to 85, and 26 to
    // 51 the same notes again. The note-offs for 0 to 127 follow from index 52.
    for (int i = 0; i < 2 * keys; ++i)
        EXPECT_TRUE(got[size_t(i)] == std::vector<uint8_t>({0x80, uint8_t(60 + i % keys), 0}));
    for (int n = 0; n < 128; ++n) EXPECT_TRUE(got[size_t(2 * keys + n)] == std::vector<uint8_t>({0x80, uint8_t(n), 0}));
}

TEST(StandaloneSynthWrapper, AppliesTheStoredSettingsOnceTheEngineExists) {
    vantor::AudioInstrumentAppSettings stored;
    stored.alwaysOn = true;
    stored.backgroundAudio = false;
    stored.midiChannel = 2;
    stored.bufferSize = 256;
    SynthWrapperFixture f(stored);
    // The settings are applied only when the engine exists, so reading them earlier could miss
    // them.
    ASSERT_TRUE(f.hosted());
    EXPECT_TRUE(f.wrapper->alwaysOnEnabled());
    EXPECT_FALSE(f.wrapper->backgroundAudioEnabled());
    EXPECT_EQ(f.wrapper->midiReceiveChannel(), std::optional<uint8_t>(2));
    // Asked for as the preferred duration; the device takes it at its next start.
    auto& session = platform::AVAudioSession::sharedInstance();
    // Seconds times the sample rate gives frames: at 48000 Hz, 256 frames are about 0.00533 s.
    // Half a frame of tolerance absorbs rounding without accepting another whole frame count.
    EXPECT_NEAR(session.preferredIOBufferDuration() * session.sampleRate(), 256.0, 0.5);
}
