#pragma once
// The two table-style settings popups of the main screen: the on-screen keyboard's (number of
// keys, labels, dark or light keys) and the application's (MIDI channel, buffer size,
// background audio, don't-sleep). Every change is reported at once; neither has Save or Cancel.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Controls.h"
#include "app/Layout.h"
#include "host/StandaloneSettings.h"
#include "platform/ui/ViewController.h"

namespace vantor {
class UserDefaults;
}

namespace tessaly {

// A popup's root: dims what is underneath; its layout hook keeps the popup's box centred.
class PopupRoot : public LayoutHookView {
public:
    PopupRoot() : LayoutHookView(QRectF(0, 0, 1280, 800)) { setBackgroundColor(QColor(0, 0, 0, 150)); }
};

// A static table: rows of equal height in a bordered box centred in the popup's view.
class PopupTable : public platform::UIView {
public:
    PopupTable(int rows, double rowHeight, double width, QWidget* parent);
    platform::UIView* row(int index) const { return rows_.at(size_t(index)); }
    int rowCount() const { return int(rows_.size()); }
    // The band of a row: grey 17 at an alpha.
    void setRowBand(int index, double alpha);
    double rowBandAlpha(int index) const { return bands_.at(size_t(index)); }
    // An image behind the rows, filling the table (aspect fill) at an alpha.
    void setBackgroundImage(platform::UIImagePtr image, double alpha);
    platform::UIImageView* backgroundView() const { return backgroundView_; }
    void layoutSubviews() override;
    const double rowHeight, tableWidth;

private:
    std::vector<platform::UIView*> rows_;
    std::vector<double> bands_;
    platform::UIImageView* backgroundView_ = nullptr;
};

class KeySettingsPopUpDelegate {
public:
    virtual ~KeySettingsPopUpDelegate() = default;
    virtual void keySettingsDidChange(int numberOfKeys, bool labelMode, bool darkMode, bool isClosing) = 0;
};

class KeyboardSettingsPopUp : public platform::UIViewController {
public:
    // Segment 0 is the full keyboard; 1 and 2 are 24 and 36 keys.
    static inline const std::vector<std::string> kKeyCountTitles = {"61", "24", "36"};
    // Row 0 keeps its look; from row 1 on the bands alternate (clear on odd rows).
    static std::optional<double> rowBandAlpha(int row);

    void loadView() override;
    void viewDidLoad() override;

    std::weak_ptr<KeySettingsPopUpDelegate> delegate;
    bool labelMode = true;
    int numberOfKeys = 24;
    bool darkMode = true;

    SegmentedControl* octaveRangeSegment() const { return octaveRange_; }
    SegmentedControl* labelModeSegment() const { return labelSegment_; }
    SegmentedControl* darkModeSegment() const { return darkSegment_; }
    TitleButton* closeButton() const { return close_; }
    PopupTable* table() const { return table_; }

    void octaveRangeDidChange();
    void keyLabelDidChange();
    void darkModeDidChange();
    void closeButtonTapped();

private:
    void report(bool closing);
    PopupTable* table_ = nullptr;
    SegmentedControl* octaveRange_ = nullptr;
    SegmentedControl* labelSegment_ = nullptr;
    SegmentedControl* darkSegment_ = nullptr;
    TitleButton* close_ = nullptr;
};

// What the application popup changes: the owner's settings record, where it is saved, and how
// it is applied.
class AppSettingsDelegate {
public:
    virtual ~AppSettingsDelegate() = default;
    virtual vantor::AudioInstrumentAppSettings& appSettings() = 0;
    virtual vantor::UserDefaults& settingsDefaults() = 0;
    virtual void updateAppFromSettings(const vantor::AudioInstrumentAppSettings& appSettings) = 0;
    // The period the audio device plays at now (0: no device).
    virtual uint32_t grantedBufferSize() const { return 0; }
};

class AppSettingsPopUp : public platform::UIViewController {
public:
    static inline const std::vector<uint32_t> kBufferSizes = {32, 64, 128, 256, 512, 1024};
    static constexpr int kHighestChannel = 16;
    // Grey 17 at 0.5 on even rows (row 0 too) and 0.29997 on odd rows.
    static double rowBandAlpha(int row) { return row % 2 == 0 ? 0.5 : 0.29997; }
    // "MIDI Channel In: <v>" with v "Omni" for every channel, else the 1-based channel.
    static std::string channelValueText(std::optional<uint8_t> channel);
    static std::string channelLabelText(std::optional<uint8_t> channel);
    static std::string invalidBufferText(uint64_t frames) { return "BUFFER SIZE INVALID: " + std::to_string(frames); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear();

    std::weak_ptr<AppSettingsDelegate> delegate;
    std::optional<uint8_t> midiChannelIn;
    bool alwaysOn = false;
    bool backgroundAudioEnabled = false;
    uint64_t bufferSize = 512;
    std::function<void(const std::string&)> printer;

    IntStepper* channelStepper() const { return channelStepper_; }
    platform::UILabel* channelLabel() const { return channelLabel_; }
    Switch* backgroundAudioToggle() const { return backgroundToggle_; }
    Switch* sleepToggle() const { return sleepToggle_; }
    SegmentedControl* bufferSizeSegmentedControl() const { return bufferSegment_; }
    platform::UILabel* bufferStatusLabel() const { return bufferStatus_; }
    TitleButton* closeButton() const { return close_; }
    PopupTable* table() const { return table_; }

    void closeButtonTapped();
    void midiChannelStepperDidChange();
    void bufferSizeChanged();
    void backgroundAudioToggled();
    void alwaysOnToggled();
    void updateChannelLabel();
    void selectBufferSizeSegment();

private:
    void print(const std::string& line) const;
    void saveAndApply(AppSettingsDelegate& owner);
    void updateBufferStatus();
    PopupTable* table_ = nullptr;
    IntStepper* channelStepper_ = nullptr;
    platform::UILabel* channelLabel_ = nullptr;
    Switch* backgroundToggle_ = nullptr;
    Switch* sleepToggle_ = nullptr;
    SegmentedControl* bufferSegment_ = nullptr;
    platform::UILabel* bufferStatus_ = nullptr;
    TitleButton* close_ = nullptr;
    std::string invalidText_;
};

}  // namespace tessaly
