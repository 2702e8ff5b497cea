// The keyboard and application settings popups: what they open with, what each change reports,
// stores and applies, and their row bands.
#include <gtest/gtest.h>

#include "app/SettingsPopups.h"
#include "tests/app/AppTestSupport.h"

using namespace tessaly;
using namespace testsupport::app;

namespace {

// Two recording delegates stand behind the popups. One keeps every keyboard report in order; the
// other lends the application popup a settings record and scratch defaults and counts how often
// settings are applied. Tests set a popup's fields, call view() to build its controls, work the
// controls and then compare the delegate's record with what was stored. The fields have to be set
// before view(), because the controls take their opening state from them.
struct KeyReports : KeySettingsPopUpDelegate {
    struct Report {
        int keys;
        bool labels, dark, closing;
    };
    std::vector<Report> reports;
    void keySettingsDidChange(int n, bool l, bool d, bool c) override { reports.push_back({n, l, d, c}); }
};

struct SettingsOwner : AppSettingsDelegate {
    ScratchDefaults store;
    vantor::AudioInstrumentAppSettings settings;
    int applied = 0;
    // The popup gets a reference, so its changes land directly in this record and the tests can
    // read them here.
    vantor::AudioInstrumentAppSettings& appSettings() override { return settings; }
    vantor::UserDefaults& settingsDefaults() override { return *store.defaults; }
    // The argument is ignored: only the number of calls matters, and the values are checked in the
    // record and the store.
    void updateAppFromSettings(const vantor::AudioInstrumentAppSettings&) override { ++applied; }
    // This reads the defaults afresh each time, so a change made only in memory does not show. It
    // is empty until something has been saved.
    std::optional<vantor::AudioInstrumentAppSettings> stored() const {
        return vantor::AudioInstrumentAppSettings::fromUserDefaults(*store.defaults);
    }
};

std::shared_ptr<AppSettingsPopUp> appPopup(const std::shared_ptr<SettingsOwner>& owner, uint64_t bufferSize,
                                           std::vector<std::string>* printed = nullptr) {
    auto popup = std::make_shared<AppSettingsPopUp>();
    popup->delegate = owner;
    popup->bufferSize = bufferSize;
    // The lambda keeps the caller's pointer, so the vector has to outlive the popup. With no
    // vector the lines are dropped.
    popup->printer = [printed](const std::string& l) {
        if (printed) printed->push_back(l);
    };
    popup->view();
    return popup;
}

}  // namespace

TEST(KeyboardSettingsPopUp, OpensOnTheKeyCountAndReportsEveryChange) {
    struct Open {
        int keys;
        int segment;
    };
    // The segments are not in order of size: 25 keys come first, then 24, then 36.
    for (const Open& o : {Open{25, 0}, Open{24, 1}, Open{36, 2}}) {
        auto popup = std::make_shared<KeyboardSettingsPopUp>();
        popup->numberOfKeys = o.keys;
        popup->view();
        EXPECT_EQ(popup->octaveRangeSegment()->selectedSegmentIndex(), o.segment) << o.keys;
    }
    auto reports = std::make_shared<KeyReports>();
    auto popup = std::make_shared<KeyboardSettingsPopUp>();
    popup->delegate = reports;
    popup->numberOfKeys = 25;
    popup->labelMode = false;
    popup->darkMode = true;
    popup->view();
    EXPECT_EQ(popup->labelModeSegment()->selectedSegmentIndex(), 0);
    EXPECT_EQ(popup->darkModeSegment()->selectedSegmentIndex(), 1);
    popup->octaveRangeSegment()->tapSegment(2);
    popup->labelModeSegment()->tapSegment(1);
    popup->darkModeSegment()->tapSegment(0);
    popup->closeButton()->tap();
    // Three changes and the Close tap make four reports, one for each tap.
    ASSERT_EQ(reports->reports.size(), 4u);
    const auto& r = reports->reports;
    EXPECT_EQ(r[0].keys, 36);
    // A report carries the whole state and not just the change: the first has the new 36 keys
    // along with the opening labels and colour.
    EXPECT_FALSE(r[0].labels);
    EXPECT_TRUE(r[0].dark);
    EXPECT_FALSE(r[0].closing);
    EXPECT_TRUE(r[1].labels);
    EXPECT_FALSE(r[2].dark);
    EXPECT_TRUE(r[3].closing);
}

TEST(KeyboardSettingsPopUp, RowBandsAlternateFromRowOne) {
    // Row 0 has no band at all, which differs from the odd rows, whose band exists with an alpha
    // of 0.
    EXPECT_EQ(KeyboardSettingsPopUp::rowBandAlpha(0), std::nullopt);
    for (int row : {1, 3, 5}) EXPECT_EQ(KeyboardSettingsPopUp::rowBandAlpha(row), 0.0) << row;
    for (int row : {2, 4}) EXPECT_EQ(KeyboardSettingsPopUp::rowBandAlpha(row), 0.19608) << row;
    for (int row : {0, 2}) EXPECT_EQ(AppSettingsPopUp::rowBandAlpha(row), 0.5);
    EXPECT_EQ(AppSettingsPopUp::rowBandAlpha(1), 0.29997);
}

TEST(AppSettingsPopUp, TheTableShowsItsBackgroundImageFaintlyBehindTheRows) {
    auto popup = appPopup(std::make_shared<SettingsOwner>(), 512);
    auto* background = popup->table()->backgroundView();
    ASSERT_NE(background, nullptr);
    ASSERT_TRUE(background->image());
    EXPECT_EQ(background->image(), platform::UIImage::named("vcr-back"));
    EXPECT_DOUBLE_EQ(background->layer()->opacity, 0.2);
    EXPECT_EQ(background->contentMode, platform::UIViewContentMode::scaleAspectFill);
    // Qt keeps child widgets in stacking order, so the first child is the lowest one.
    EXPECT_EQ(popup->table()->children().first(), background);  // under every row
}

TEST(AppSettingsPopUp, ChannelStepperStoresOmniOrAZeroBasedChannel) {
    auto owner = std::make_shared<SettingsOwner>();
    auto popup = appPopup(owner, 512);
    EXPECT_EQ(popup->channelLabel()->text(), "MIDI Channel In: Omni");
    popup->channelStepper()->stepUp();
    // The label shows the stored channel plus one: stored 0 reads as 1. Omni is stored as no
    // value, one step below 0.
    EXPECT_EQ(owner->settings.midiChannel, std::optional<uint8_t>(0));
    EXPECT_EQ(popup->channelLabel()->text(), "MIDI Channel In: 1");
    ASSERT_TRUE(owner->stored());
    EXPECT_EQ(owner->stored()->midiChannel, std::optional<uint8_t>(0));
    popup->channelStepper()->stepDown();
    // Stepping down from channel 0 must clear the value; it must not wrap round to 255.
    EXPECT_EQ(owner->settings.midiChannel, std::nullopt);
    EXPECT_EQ(owner->stored()->midiChannel, std::nullopt);
    EXPECT_EQ(popup->channelLabel()->text(), "MIDI Channel In: Omni");
    // Each step applies the settings once, so up and down make two.
    EXPECT_EQ(owner->applied, 2);
}

TEST(AppSettingsPopUp, DontSleepKeepsBackgroundAudioOnAndItsSwitchDisabled) {
    auto owner = std::make_shared<SettingsOwner>();
    auto popup = appPopup(owner, 512);
    QWidget window;
    popup->view()->setParent(&window);
    window.resize(1280, 800);
    window.show();
    // One tap changes two stored settings: turning sleep off also turns background audio on and
    // locks its switch.
    popup->sleepToggle()->toggle();
    EXPECT_TRUE(popup->backgroundAudioToggle()->isOn());
    EXPECT_FALSE(popup->backgroundAudioToggle()->isEnabled());
    EXPECT_TRUE(owner->stored()->alwaysOn);
    EXPECT_TRUE(owner->stored()->backgroundAudio);
    ASSERT_NE(popup->presentedViewController(), nullptr);  // the "Don't Sleep Mode" alert
    // The alert is dismissed here so that the later null checks speak for the next toggles and not
    // for this one.
    popup->presentedViewController()->dismiss();
    popup->sleepToggle()->toggle();
    EXPECT_TRUE(popup->backgroundAudioToggle()->isEnabled());
    // Letting the device sleep again unlocks the background switch but does not turn it back off.
    EXPECT_TRUE(popup->backgroundAudioToggle()->isOn());
    EXPECT_FALSE(owner->stored()->alwaysOn);
    EXPECT_TRUE(owner->stored()->backgroundAudio);
    EXPECT_EQ(popup->presentedViewController(), nullptr);  // turning it off warns of nothing

    popup->backgroundAudioToggle()->toggle();  // off: no alert
    EXPECT_EQ(popup->presentedViewController(), nullptr);
    popup->backgroundAudioToggle()->toggle();  // on: "Important"
    EXPECT_NE(popup->presentedViewController(), nullptr);
    EXPECT_TRUE(owner->stored()->backgroundAudio);
    // The window is destroyed before the popup and would delete the view as its child, so the view
    // is taken out first.
    popup->view()->setParent(nullptr);
}

TEST(AppSettingsPopUp, BufferSizesFromTheTableAndAStoredSizeOutsideIt) {
    auto owner = std::make_shared<SettingsOwner>();
    auto popup = appPopup(owner, 512);
    // 512 is segment 4 and 1024 is segment 5, the one tapped next.
    EXPECT_EQ(popup->bufferSizeSegmentedControl()->selectedSegmentIndex(), 4);
    popup->bufferSizeSegmentedControl()->tapSegment(5);
    EXPECT_EQ(owner->stored()->bufferSize, 1024u);
    EXPECT_EQ(popup->bufferSize, 512u);  // the popup's own copy stays

    std::vector<std::string> printed;
    // The owner has 1024 stored by now, but the popup opens on its own field. 384 matches no
    // segment, so none is selected (-1) and the size is reported.
    auto invalid = appPopup(owner, 384, &printed);
    EXPECT_EQ(invalid->bufferSizeSegmentedControl()->selectedSegmentIndex(), -1);
    EXPECT_EQ(printed, std::vector<std::string>{"BUFFER SIZE INVALID: 384"});
    EXPECT_NE(invalid->bufferStatusLabel()->text().find("BUFFER SIZE INVALID: 384"), std::string::npos);
}
