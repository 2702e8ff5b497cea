// The main screen over the recording instrument: keys to notes, hold, panic, the first
// appearance, the keyboard settings round trip and one popup per tap.
#include <gtest/gtest.h>

#include <QTest>

#include "app/InfoController.h"
#include "app/MIDILearnController.h"
#include "app/MainScreen.h"
#include "platform/audio/AudioSession.h"
#include "tests/app/AppTestSupport.h"

using namespace tessaly;
using namespace testsupport::app;

// The tests drive the main screen by taps and direct calls and look at two ends: the MIDI bytes
// that reach the recording unit, and the visible state with its stored settings. For MIDI, a test
// takes midiCount() before it acts and reads what follows with midiAfter(), so messages from
// opening stay out of the result. Moves and delayed saves run on timers, so they are polled with
// eventually(). Each fixture has its own scratch defaults, which the screen and its popups share.
TEST(MainScreen, KeysToNotesClampedAndPlayedAtVelocity100) {
    struct Case {
        int stepper, index;
        uint8_t note;
    };
    // The note is 48 plus 12 per stepper step plus the key index, held within 0 to 127. Stepper 5
    // with key 30 gives 48 + 60 + 30 = 138, held at 127; stepper -5 with key 3 gives -9, held at
    // 0; stepper 0 with key 12 gives 60.
    for (const Case& c : {Case{5, 30, 127}, {-5, 3, 0}, {0, 12, 60}})
        EXPECT_EQ(MainViewController::noteFor(c.index, 48 + 12 * c.stepper), c.note) << c.stepper << " " << c.index;

    MainScreenFixture f;
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.screen->keyboard()->octave(), 48);
    // Opening may already have sent messages, so counting starts here.
    const size_t from = f.midiCount();
    f.screen->pianoKeyDown(12);
    f.screen->pianoKeyUp(12);
    const auto got = f.midiAfter(from, 2);
    ASSERT_EQ(got.size(), 2u);
    // The keyboard starts at 48, so key 12 is note 60. It goes out on the first channel, and the
    // release has velocity 0.
    EXPECT_TRUE(got[0] == std::vector<uint8_t>({0x90, 60, 100}));
    EXPECT_TRUE(got[1] == std::vector<uint8_t>({0x80, 60, 0}));
}

TEST(MainScreen, NothingSoundsBeforeTheEngineExists) {
    MainScreenFixture f(false);  // the unit never gets a view, so it is never hosted
    f.open({1280, 800}, false);
    f.screen->pianoKeyDown(0);
    f.screen->midiPanicTapped();
    // Silence cannot be polled for, so a fixed wait gives a late message time to show up before
    // the count.
    waitFor(0.1);
    EXPECT_EQ(f.midiCount(), 0u);
    EXPECT_EQ(f.screen->hostEngine(), nullptr);
}

TEST(MainScreen, HoldReleasesEveryShownKey) {
    MainScreenFixture f;
    ASSERT_TRUE(f.open());
    ASSERT_EQ(f.screen->keyboard()->numberOfKeys(), 24);
    // The wait lets messages from opening arrive before the count is taken; one arriving later
    // would shift every index below.
    waitFor(0.1);
    const size_t from = f.midiCount();
    // No key is down, yet a note off is expected for each of the 24 keys: the release goes by the
    // keys shown, not by the keys pressed.
    f.screen->holdToggled(true);
    const auto got = f.midiAfter(from, 24);
    ASSERT_EQ(got.size(), 24u);
    // The notes run upwards from 48 to 71, one message each.
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(got[size_t(i)] == std::vector<uint8_t>({0x80, uint8_t(48 + i), 0}));
}

TEST(MainScreen, PanicSilencesEveryNoteAndPedalOnEveryChannelThenSaysSo) {
    MainScreenFixture f;
    ASSERT_TRUE(f.open());
    waitFor(0.1);
    const size_t from = f.midiCount();
    f.screen->midiPanicTapped();
    // The total is 128 note offs on the first channel, then three controllers on each of 16
    // channels: 128 + 48 = 176 messages.
    const auto got = f.midiAfter(from, 128 + 48);
    ASSERT_EQ(got.size(), 128u + 48u);
    for (int n = 0; n < 128; ++n) EXPECT_TRUE(got[size_t(n)] == std::vector<uint8_t>({0x80, uint8_t(n), 0}));
    for (uint8_t ch = 0; ch < 16; ++ch) {
        // Each channel takes three places after the notes: channel 0 starts at 128, and channel 15
        // at 173 and ends at 175, the last message.
        const size_t at = 128 + size_t(ch) * 3;
        // Controller 64 is the sustain pedal, 123 is all notes off and 120 is all sound off. The
        // pedal is lifted first, since a held pedal can keep notes sounding after all notes off.
        EXPECT_TRUE(got[at] == std::vector<uint8_t>({uint8_t(0xB0 | ch), 64, 0}));
        EXPECT_TRUE(got[at + 1] == std::vector<uint8_t>({uint8_t(0xB0 | ch), 123, 0}));
        EXPECT_TRUE(got[at + 2] == std::vector<uint8_t>({uint8_t(0xB0 | ch), 120, 0}));
    }
    EXPECT_NE(f.screen->presentedViewController(), nullptr);  // "Midi Panic"
}

TEST(MainScreen, FirstStartShowsTwentyFourDarkKeysAndStoresTheRecordAfterTwoSeconds) {
    MainScreenFixture f;
    ASSERT_TRUE(f.open());
    // The flag is already set by opening, before the appearance is reported below.
    EXPECT_EQ(f.store.defaults->object(MainViewController::kFirstLaunchKey), platform::PlistValue(true));
    EXPECT_EQ(f.screen->keyboard()->numberOfKeys(), 24);
    EXPECT_TRUE(f.screen->keyboard()->darkMode());
    EXPECT_FALSE(f.screen->keyboard()->showNotes);
    // Before the first appearance the panel's top lies one header height above the bottom of the
    // 800 high window.
    EXPECT_DOUBLE_EQ(f.screen->keyboardTop(), 800 - MainViewController::kHeaderHeight);
    f.screen->viewDidAppear();
    // The record must still be missing right after the appearance; saving comes later, from a
    // timer.
    EXPECT_FALSE(vantor::AudioInstrumentAppSettings::fromUserDefaults(*f.store.defaults));
    // The comparison is exact on purpose: the panel has to finish on this value, which is worked
    // out from the width of 1280, and not just pass near it.
    ASSERT_TRUE(eventually([&] { return f.screen->keyboardTop() == 1280 * MainViewController::kRestRatio; }));
    ASSERT_NE(f.screen->glitchBanner(), nullptr);
    EXPECT_TRUE(f.screen->glitchBanner()->isAnimating());
    // Waiting for a value comes first because the next line dereferences the optional.
    ASSERT_TRUE(eventually([&] { return vantor::AudioInstrumentAppSettings::fromUserDefaults(*f.store.defaults).has_value(); }));
    const auto stored = *vantor::AudioInstrumentAppSettings::fromUserDefaults(*f.store.defaults);
    EXPECT_EQ(stored.numberOfLaunches, 1);
    EXPECT_EQ(stored.numberOfKeys, 24);
    EXPECT_EQ(stored.keyColorChoice, 1);
    // The banner fades and goes, and with it its timer.
    QPointer<GlitchLabel> banner = f.screen->glitchBanner();
    ASSERT_TRUE(eventually([&] { return f.screen->glitchBanner() == nullptr; }));
    // A QPointer turns null when its object is destroyed, so the check holds whether the label is
    // already deleted or only stopped.
    EXPECT_TRUE(banner.isNull() || !banner->isAnimating());
    EXPECT_EQ(f.screen->timers().runningCount(), 0u);
}

TEST(MainScreen, ABannerStillShowingStopsWithItsScreen) {
    // The fixture lives on the heap so that it can be destroyed in the middle of the test, while
    // the banner is still animating.
    auto f = std::make_unique<MainScreenFixture>();
    ASSERT_TRUE(f->open());
    f->screen->viewDidAppear();
    ASSERT_TRUE(eventually([&] { return f->screen->glitchBanner() && f->screen->glitchBanner()->isAnimating(); }));
    QPointer<GlitchLabel> banner = f->screen->glitchBanner();
    f->window->hide();
    f.reset();
    EXPECT_TRUE(banner.isNull() || !banner->isAnimating());
}

TEST(MainScreen, KeyboardSettingsRoundTripAndOnePopupPerTap) {
    MainScreenFixture f;
    ASSERT_TRUE(f.open());
    f.screen->viewDidAppear();
    const double rest = f.screen->restTop();
    // The panel is left to settle first, so a later return to rest is a real move and not the end
    // of the opening one.
    ASSERT_TRUE(eventually([&] { return f.screen->keyboardTop() == rest; }));
    // A real click: press and release each report; only the press opens the popup.
    auto* button = f.screen->keyboardSettingsButton();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    pump();
    // Holding a shared pointer keeps the popup alive through its own Close tap further down. The
    // condition avoids a call on null when nothing was presented.
    auto popup = std::dynamic_pointer_cast<KeyboardSettingsPopUp>(f.screen->presentedViewController()
                                                                       ? f.screen->presentedViewController()->shared_from_this()
                                                                       : nullptr);
    ASSERT_TRUE(popup);
    EXPECT_TRUE(f.screen->showKeyboardSelected());
    // The target is checked and not the current top, because the panel may still be on its way up.
    EXPECT_DOUBLE_EQ(f.screen->targetKeyboardTop(), MainViewController::kHeaderHeight);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());  // covered: nothing more opens
    EXPECT_EQ(f.screen->presentedViewController(), popup.get());

    // Segment 2 means 36 keys, segment 1 turns labels on, and segment 0 of the last control picks
    // the light keys.
    popup->octaveRangeSegment()->tapSegment(2);
    popup->labelModeSegment()->tapSegment(1);
    popup->darkModeSegment()->tapSegment(0);
    EXPECT_EQ(f.screen->keyboard()->numberOfKeys(), 36);
    EXPECT_TRUE(f.screen->keyboard()->showNotes);
    EXPECT_FALSE(f.screen->keyboard()->darkMode());
    // The record is read while the popup is still open, so each change must be saved at once and
    // not on closing.
    const auto stored = *vantor::AudioInstrumentAppSettings::fromUserDefaults(*f.store.defaults);
    EXPECT_EQ(stored.numberOfKeys, 36);
    EXPECT_EQ(stored.keyColorChoice, 0);
    EXPECT_TRUE(stored.keyLabelsEnabled);
    popup->closeButton()->tap();
    EXPECT_EQ(f.screen->presentedViewController(), nullptr);
    EXPECT_FALSE(f.screen->showKeyboardSelected());
    EXPECT_TRUE(eventually([&] { return f.screen->keyboardTop() == rest; }));

    // The application settings button, the same way.
    auto* settings = f.screen->appSettingsButton();
    QTest::mouseClick(settings, Qt::LeftButton, {}, settings->rect().center());
    ASSERT_NE(dynamic_cast<AppSettingsPopUp*>(f.screen->presentedViewController()), nullptr);
}

TEST(MainScreen, StoredSettingsReachTheKeyboardAndTheHost) {
    struct Case {
        int64_t colour;
        bool dark;
        uint64_t buffer;
        uint32_t asked;
    };
    // Only colour 1 gives dark keys; 2 and 0 both give light ones. A stored 256 is asked for as it
    // is, 384 becomes 512, and 20000 comes down to 1024.
    for (const Case& c : {Case{1, true, 256, 256}, {2, false, 384, 512}, {0, false, 20000, 1024}}) {
        MainScreenFixture f;
        vantor::AudioInstrumentAppSettings s;
        s.keyColorChoice = c.colour;
        s.numberOfKeys = 36;
        s.midiChannel = 3;
        s.bufferSize = c.buffer;
        s.saveToUserDefaults(*f.store.defaults);
        // The fixture built its screen before this record was saved, so a new screen is made over
        // the same defaults. It needs its own null device, defaults and printer.
        f.screen = std::make_shared<MainViewController>(*f.store.defaults, recordingFactory());
        f.screen->hostEngineOptions.device = vantor::HostEngineOptions::Device::null;
        f.screen->hostEngineOptions.defaults = f.store.defaults.get();
        f.screen->hostEngineOptions.printer = [](const std::string&) {};
        // The unit is hosted only once it has a view, so this answers at once with an empty
        // controller.
        f.screen->requestViewController = [](const std::shared_ptr<platform::AVAudioUnit>&,
                                             std::function<void(std::shared_ptr<platform::UIViewController>)> done) {
            done(std::make_shared<platform::UIViewController>());
        };
        ASSERT_TRUE(f.open());
        EXPECT_EQ(f.screen->keyboard()->darkMode(), c.dark) << c.colour;
        EXPECT_EQ(f.screen->keyboard()->numberOfKeys(), 36);
        // The stored channel counts from zero, so 3 is the fourth MIDI channel.
        EXPECT_EQ(f.screen->midiReceiveChannel(), std::optional<uint8_t>(3));
        auto& session = platform::AVAudioSession::sharedInstance();
        // The session keeps seconds, so the duration times the sample rate gives frames again: at
        // 48000, 512 frames are about 0.01067 s. Half a frame of tolerance absorbs the rounding.
        EXPECT_NEAR(session.preferredIOBufferDuration() * session.sampleRate(), double(c.asked), 0.5) << c.buffer;
    }
}

TEST(MainScreen, MIDILearnGetsTheHostsMappingSource) {
    MainScreenFixture f;
    ASSERT_TRUE(f.open());
    f.screen->midiLearnButton()->tap();
    auto* learn = dynamic_cast<MIDILearnController*>(f.screen->presentedViewController());
    ASSERT_NE(learn, nullptr);
    // These compare addresses: the learn screen must work on the host's own mapping objects, not
    // on another set.
    EXPECT_EQ(learn->midiMapSource, f.screen->midiMapDataSource());
    EXPECT_EQ(learn->midiMapDelegate, f.screen->midiMapDelegate());
    EXPECT_TRUE(learn->isObserving());
    EXPECT_EQ(learn->cells(1).size(), 2u);  // the recorder's two parameters
}

// The strip's INFO button opens the panel, in its bordered box over the screen, and Close shuts it.
TEST(MainScreen, InfoOpensThePanelAndCloseShutsIt) {
    MainScreenFixture f;
    ASSERT_TRUE(f.open());
    auto* button = f.screen->infoButton();
    // The button's lower right corner is mapped into the screen's coordinates, which shows that
    // the strip does not push it past the right or bottom edge.
    ASSERT_TRUE(f.screen->view()->rect().contains(button->mapTo(f.screen->view(), button->rect().bottomRight())));
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    pump();
    auto* info = dynamic_cast<InfoController*>(f.screen->presentedViewController());
    ASSERT_NE(info, nullptr);
    auto* box = info->moreView();
    EXPECT_EQ(box->layer()->borderWidth, 3);
    EXPECT_EQ(box->layer()->cornerRadius, 8);
    EXPECT_EQ(box->layer()->borderColor, QColor(Qt::black));
    EXPECT_TRUE(box->layer()->opaque);
    EXPECT_TRUE(info->view()->rect().contains(box->geometry()));
    EXPECT_FALSE(f.screen->performSegue(MainViewController::kSegueInfo));  // one popup at a time
    info->closeButton()->tap();
    EXPECT_EQ(f.screen->presentedViewController(), nullptr);
}

TEST(MainScreen, AnInstrumentThatCannotBeMadeIsReportedOnTheScreen) {
    MainScreenFixture f;
    // The factory throws in place of returning a unit, so the failure happens while the instrument
    // is being made.
    f.screen = std::make_shared<MainViewController>(
        *f.store.defaults, [](const platform::AudioComponentDescription&, platform::AudioComponentInstantiationOptions)
                               -> std::shared_ptr<platform::AUAudioUnit> {
            throw platform::Error("OxalConductor", 1, "no sample folder");
        });
    f.screen->printer = [](const std::string&) {};
    f.open({1280, 800}, false);
    // The failure may be reported after open() has returned, so the alert is polled for.
    ASSERT_TRUE(eventually([&] { return f.screen->presentedViewController() != nullptr; }));
    EXPECT_EQ(f.screen->hostEngine(), nullptr);
}
