/*
 * Builds two table-style settings popups in code, one for the keyboard's look and one for MIDI
 * channel, buffer size and power options. Their values are preset before the view loads,
 * viewDidLoad turns them into controls, and each control's handler passes a change to a weakly
 * held delegate at once. The keyboard popup sends its three values together in one callback. The
 * application popup instead edits the delegate's own settings record, saves it and asks the
 * delegate to apply it. If the delegate is gone, the controls still respond but nothing is
 * reported or stored.
 */
#include "app/SettingsPopups.h"

#include <QFontMetricsF>
#include <QPainter>
#include <charconv>
#include <cstdio>

#include "app/Layout.h"
#include "app/pages/Shell.h"
#include "host/UserDefaults.h"

namespace tessaly {

namespace {

// Ends at x = 240, which leaves the controls that start at x = 250 clear. The row must already
// have its final height, because the label copies it once to centre the text.
platform::UILabel* rowTitle(platform::UIView* row, const std::string& text) {
    auto* label = makeLabel(text, 15, row);
    label->setFrame(QRectF(20, 0, 220, row->height()));
    return label;
}

// Decimal with an optional sign, digits only, overflow rejected.
std::optional<int> parseInteger(const std::string& text) {
    // Empty text and a lone sign are both refused here, before any digit is looked at.
    if (text.empty()) return std::nullopt;
    size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    // Checking every character after the sign rejects spaces, decimals and a second sign, so "+-5"
    // fails here.
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    int value = 0;
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over: "+24"
    // is parsed from "24", while "-24" goes in whole.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    // Digits alone don't guarantee a fit: a number too large for int sets the error and gives
    // nullopt rather than a wrapped value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "MIDI Channel In: <v>" with the value in bold.
class ChannelInLabel : public platform::UILabel {
public:
    using platform::UILabel::UILabel;
    // The part of text() to embolden. It must appear in the text exactly as written; if it is
    // empty or not found, the whole label is drawn in the regular font.
    std::string value;
    void draw(QPainter& p, const QRectF&) override {
        const std::string t = text();
        // Takes the first match, so the wording before the value must not contain it. For "MIDI
        // Channel In: 10" the value "10" is found at 17, giving a regular head of 17 characters,
        // then the bold part, then an empty tail.
        const size_t at = value.empty() ? std::string::npos : t.find(value);
        QFont regular = platform::systemFont(18), bold = platform::systemFont(18, true);
        p.setPen(textColor());
        const QString head = QString::fromStdString(at == std::string::npos ? t : t.substr(0, at));
        p.setFont(regular);
        p.drawText(bounds(), int(Qt::AlignLeft | Qt::AlignVCenter), head);
        if (at == std::string::npos) return;
        // Each piece starts where the previous one ends, so its offset has to be measured in the
        // font that piece was drawn with: regular for the head, bold for the value.
        const double x = QFontMetricsF(regular).horizontalAdvance(head);
        p.setFont(bold);
        p.drawText(bounds().adjusted(x, 0, 0, 0), int(Qt::AlignLeft | Qt::AlignVCenter),
                   QString::fromStdString(t.substr(at, value.size())));
        p.setFont(regular);
        const double x2 = x + QFontMetricsF(bold).horizontalAdvance(QString::fromStdString(value));
        p.drawText(bounds().adjusted(x2, 0, 0, 0), int(Qt::AlignLeft | Qt::AlignVCenter),
                   QString::fromStdString(t.substr(at + value.size())));
    }
};

}  // namespace

// The height follows from the row count, so 5 rows of 56 make a table 280 high. Each row is a
// child view stacked from the top, and clipping keeps the row backgrounds inside the rounded
// corners.
PopupTable::PopupTable(int rows, double h, double w, QWidget* parent)
    : platform::UIView(QRectF(0, 0, w, rows * h), parent), rowHeight(h), tableWidth(w) {
    setBackgroundColor(AppColours::page());
    layer()->borderWidth = 2;
    layer()->borderColor = AppColours::border();
    layer()->cornerRadius = 6;
    setClipsToBounds(true);
    for (int i = 0; i < rows; ++i) {
        auto* row = new platform::UIView(QRectF(0, i * h, w, h), this);
        rows_.push_back(row);
        bands_.push_back(0);
    }
}

// Tints a row with the border colour at the given strength and remembers the strength in bands_.
// An index outside the table throws, through at().
void PopupTable::setRowBand(int index, double alpha) {
    bands_.at(size_t(index)) = alpha;
    QColor c = AppColours::border();
    c.setAlphaF(float(alpha));
    // Zero removes the background instead of painting a transparent one, so the table's page
    // colour or image shows through.
    rows_.at(size_t(index))->setBackgroundColor(alpha > 0 ? std::optional<QColor>(c) : std::nullopt);
}

// The image view is made on the first call and reused afterwards, so later calls only swap the
// picture and its opacity.
void PopupTable::setBackgroundImage(platform::UIImagePtr image, double alpha) {
    if (!backgroundView_) {
        backgroundView_ = new platform::UIImageView(bounds(), this);
        // The picture covers the whole table, so it must let mouse events through and sit below
        // the rows. The explicit show() is needed because Qt leaves a child hidden when it is
        // added to a parent that is already visible.
        backgroundView_->setAttribute(Qt::WA_TransparentForMouseEvents);
        backgroundView_->lower();
        backgroundView_->show();
    }
    backgroundView_->contentMode = platform::UIViewContentMode::scaleAspectFill;
    backgroundView_->layer()->opacity = alpha;
    backgroundView_->setImage(std::move(image));
}

// Rows return to their fixed height and width whatever size the table is given; only the
// background image follows the bounds.
void PopupTable::layoutSubviews() {
    if (backgroundView_) backgroundView_->setFrame(bounds());
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->setFrame(QRectF(0, double(i) * rowHeight, tableWidth, rowHeight));
}

// The header gets no value, so its background is left alone. Below it, odd rows are clear and even
// rows tinted: of rows 1 to 4, rows 2 and 4 carry the band.
std::optional<double> KeyboardSettingsPopUp::rowBandAlpha(int row) {
    if (row <= 0) return std::nullopt;
    return row % 2 == 1 ? 0.0 : 0.19608;
}

void KeyboardSettingsPopUp::loadView() { setView(new PopupRoot()); }

// numberOfKeys, labelMode and darkMode must be set before the view loads, since the controls take
// their starting positions from them here.
void KeyboardSettingsPopUp::viewDidLoad() {
    auto* root = static_cast<PopupRoot*>(view());
    root->layer()->borderWidth = 0;
    table_ = new PopupTable(5, 56, 560, root);
    table_->layer()->borderColor = QColor(17, 17, 17);
    auto* header = table_->row(0);
    auto* title = makeLabel("KEYBOARD", 16, header, true);
    title->setFrame(QRectF(20, 0, 300, 56));
    close_ = new TitleButton("Close", header);
    close_->setFrame(QRectF(560 - 100, 10, 84, 36));
    close_->setAction([this] { closeButtonTapped(); });

    rowTitle(table_->row(1), "Number of keys");
    octaveRange_ = new SegmentedControl(kKeyCountTitles, table_->row(1));
    rowTitle(table_->row(2), "Note names");
    labelSegment_ = new SegmentedControl({"Off", "On"}, table_->row(2));
    rowTitle(table_->row(3), "Keys");
    darkSegment_ = new SegmentedControl({"Light", "Dark"}, table_->row(3));
    for (auto* s : {octaveRange_, labelSegment_, darkSegment_}) s->setFrame(QRectF(250, 10, 290, 36));
    auto* hint = makeLabel("Changes apply at once.", 12, table_->row(4));
    hint->setTextColor(AppColours::secondary());
    hint->setFrame(QRectF(20, 0, 520, 56));
    for (int r = 0; r < table_->rowCount(); ++r)
        if (auto alpha = rowBandAlpha(r)) table_->setRowBand(r, *alpha);

    labelSegment_->setSelectedSegmentIndex(labelMode ? 1 : 0);
    darkSegment_->setSelectedSegmentIndex(darkMode ? 1 : 0);
    // A count other than 24 or 36 shows the first segment, but numberOfKeys itself stays as it was
    // until the user picks one.
    octaveRange_->setSelectedSegmentIndex(numberOfKeys == 24 ? 1 : numberOfKeys == 36 ? 2 : 0);
    // The handlers are attached after the starting positions are set, so filling in the controls
    // can't send a report.
    octaveRange_->addTarget(platform::UIControlEvent::valueChanged, [this] { octaveRangeDidChange(); });
    labelSegment_->addTarget(platform::UIControlEvent::valueChanged, [this] { keyLabelDidChange(); });
    darkSegment_->addTarget(platform::UIControlEvent::valueChanged, [this] { darkModeDidChange(); });
    // Centres the table again on each layout of the root; a 560-wide table in a 1000-wide root
    // lands at x = 220.
    root->onLayout = [this, root] {
        table_->move(int((root->width() - table_->width()) / 2), int((root->height() - table_->height()) / 2));
    };
}

// Sends all three values whichever one changed, so the delegate can apply them as a complete
// state.
void KeyboardSettingsPopUp::report(bool closing) {
    if (auto d = delegate.lock()) d->keySettingsDidChange(numberOfKeys, labelMode, darkMode, closing);
}

void KeyboardSettingsPopUp::octaveRangeDidChange() {
    // The segment's title is the source of the number, so titles must remain plain integers; one
    // that doesn't parse falls back to 24 keys.
    numberOfKeys = parseInteger(octaveRange_->titleForSegment(octaveRange_->selectedSegmentIndex())).value_or(24);
    report(false);
}

void KeyboardSettingsPopUp::keyLabelDidChange() {
    labelMode = labelSegment_->selectedSegmentIndex() == 1;
    report(false);
}

void KeyboardSettingsPopUp::darkModeDidChange() {
    darkMode = darkSegment_->selectedSegmentIndex() == 1;
    report(false);
}

void KeyboardSettingsPopUp::closeButtonTapped() {
    // Hold on to ourselves: the delegate may drop its reference while we still run.
    auto self = shared_from_this();
    // The closing report repeats the current values with the flag set, and goes out before the
    // popup is dismissed.
    report(true);
    dismiss();
}

// Channels are stored from 0 but shown from 1, so 0 reads "1" and 9 reads "10". No channel means
// all of them are received, shown as "Omni".
std::string AppSettingsPopUp::channelValueText(std::optional<uint8_t> channel) {
    return channel ? std::to_string(int(*channel) + 1) : std::string("Omni");
}

std::string AppSettingsPopUp::channelLabelText(std::optional<uint8_t> channel) {
    return "MIDI Channel In: " + channelValueText(channel);
}

void AppSettingsPopUp::print(const std::string& line) const {
    if (printer)
        printer(line);
    else
        std::printf("%s\n", line.c_str());
}

void AppSettingsPopUp::loadView() { setView(new PopupRoot()); }

void AppSettingsPopUp::viewDidLoad() {
    auto* root = static_cast<PopupRoot*>(view());
    table_ = new PopupTable(5, 64, 640, root);
    table_->setBackgroundImage(platform::UIImage::named("vcr-back"), 0.2);
    auto* header = table_->row(0);
    auto* title = makeLabel("SETTINGS", 16, header, true);
    title->setFrame(QRectF(20, 0, 300, 64));
    close_ = new TitleButton("Close", header);
    close_->setFrame(QRectF(640 - 100, 14, 84, 36));
    close_->setAction([this] { closeButtonTapped(); });

    channelLabel_ = new ChannelInLabel(QRectF(), table_->row(1));
    channelLabel_->setTextColor(AppColours::text());
    channelLabel_->setFrame(QRectF(20, 0, 400, 64));
    // Position 0 stands for Omni and the positions above it for channel numbers as displayed, so
    // the stepper is always one ahead of the stored channel.
    channelStepper_ = new IntStepper(0, kHighestChannel, table_->row(1));
    channelStepper_->setFrame(QRectF(640 - 140, 14, 124, 36));
    channelStepper_->onChange = [this](int) { midiChannelStepperDidChange(); };

    rowTitle(table_->row(2), "Buffer size (frames)");
    // The titles must keep the order of kBufferSizes, because the selected index is used directly
    // as an index into that table.
    bufferSegment_ = new SegmentedControl({"32", "64", "128", "256", "512", "1024"}, table_->row(2));
    bufferSegment_->setFrame(QRectF(250, 8, 374, 32));
    bufferSegment_->addTarget(platform::UIControlEvent::valueChanged, [this] { bufferSizeChanged(); });
    bufferStatus_ = makeLabel("", 11, table_->row(2));
    bufferStatus_->setTextColor(AppColours::secondary());
    bufferStatus_->setFrame(QRectF(250, 42, 374, 20));

    rowTitle(table_->row(3), "Background audio");
    backgroundToggle_ = new Switch(table_->row(3));
    backgroundToggle_->setFrame(QRectF(640 - 80, 12, 64, 40));
    backgroundToggle_->addTarget(platform::UIControlEvent::valueChanged, [this] { backgroundAudioToggled(); });
    rowTitle(table_->row(4), "Don't sleep");
    sleepToggle_ = new Switch(table_->row(4));
    sleepToggle_->setFrame(QRectF(640 - 80, 12, 64, 40));
    sleepToggle_->addTarget(platform::UIControlEvent::valueChanged, [this] { alwaysOnToggled(); });
    for (int r = 0; r < table_->rowCount(); ++r) table_->setRowBand(r, rowBandAlpha(r));

    channelStepper_->setValue(midiChannelIn ? int(*midiChannelIn) + 1 : 0);
    updateChannelLabel();
    root->onLayout = [this, root] {
        table_->move(int((root->width() - table_->width()) / 2), int((root->height() - table_->height()) / 2));
    };
    // Run here once the controls exist, as it fills in the switches, the buffer segment and the
    // status line.
    viewWillAppear();
}

// The sleep switch is set first because the background switch takes its enabled state from it:
// while the device is kept awake, background audio can't be changed separately.
void AppSettingsPopUp::viewWillAppear() {
    sleepToggle_->setOn(alwaysOn);
    backgroundToggle_->setOn(backgroundAudioEnabled);
    backgroundToggle_->setEnabled(!sleepToggle_->isOn());
    updateChannelLabel();
    selectBufferSizeSegment();
}

void AppSettingsPopUp::closeButtonTapped() { dismiss(); }

// The caller must have written its change into owner.appSettings() first, since the whole record
// is saved and then applied from there. The status is refreshed last because applying may change
// the buffer size actually granted.
void AppSettingsPopUp::saveAndApply(AppSettingsDelegate& owner) {
    owner.appSettings().saveToUserDefaults(owner.settingsDefaults());
    owner.updateAppFromSettings(owner.appSettings());
    updateBufferStatus();
}

void AppSettingsPopUp::midiChannelStepperDidChange() {
    const int v = channelStepper_->value();
    // Undoes the stepper's offset: 0 becomes no channel, 1 becomes channel 0 and 10 becomes
    // channel 9.
    midiChannelIn = v > 0 ? std::optional<uint8_t>(uint8_t(v - 1)) : std::nullopt;
    updateChannelLabel();
    if (auto d = delegate.lock()) {
        d->appSettings().midiChannel = midiChannelIn;
        saveAndApply(*d);
    }
}

void AppSettingsPopUp::bufferSizeChanged() {
    const int index = bufferSegment_->selectedSegmentIndex();
    // With no segment selected, or an index past the table, 128 frames is used.
    const uint32_t frames = index >= 0 && index < int(kBufferSizes.size()) ? kBufferSizes[size_t(index)] : 128;
    // A size picked from the table replaces the stored one that was reported as invalid, so that
    // notice no longer applies.
    invalidText_.clear();
    if (auto d = delegate.lock()) {
        d->appSettings().bufferSize = frames;
        saveAndApply(*d);
    }
    // Needed when there is no delegate: saveAndApply() hasn't run then, and the old notice would
    // stay on screen.
    updateBufferStatus();
}

void AppSettingsPopUp::backgroundAudioToggled() {
    // Only switching on shows the warning. Its Ok button has no action, so the setting is stored
    // without depending on the answer.
    if (backgroundToggle_->isOn())
        showAlert(*this, "Important", "Background audio will drain the battery faster. Please turn off when not in use.",
                  {{"Ok", {}}});
    if (auto d = delegate.lock()) {
        d->appSettings().backgroundAudio = backgroundToggle_->isOn();
        saveAndApply(*d);
    }
}

// Keeping the device awake forces background audio on and locks its switch. Turning it off only
// unlocks the switch: background audio stays on until the user turns it off.
void AppSettingsPopUp::alwaysOnToggled() {
    if (sleepToggle_->isOn()) {
        backgroundToggle_->setOn(true);
        showAlert(*this, "Don't Sleep Mode",
                  "This mode is great for playing live. Background audio will also stay on. Note: It will use more "
                  "power and could drain your battery faster",
                  {{"Ok", {}}});
    }
    backgroundToggle_->setEnabled(!sleepToggle_->isOn());
    if (auto d = delegate.lock()) {
        d->appSettings().alwaysOn = sleepToggle_->isOn();
        // Set before the save so that both settings are stored and applied together.
        if (sleepToggle_->isOn()) d->appSettings().backgroundAudio = true;
        saveAndApply(*d);
    }
}

void AppSettingsPopUp::updateChannelLabel() {
    // The label doesn't exist until the view has loaded, so an earlier call does nothing.
    if (!channelLabel_) return;
    // The bold part and the full text come from the same channel and must change together, or
    // draw() would search for a value the text no longer holds.
    static_cast<ChannelInLabel*>(channelLabel_)->value = channelValueText(midiChannelIn);
    channelLabel_->setText(channelLabelText(midiChannelIn));
}

void AppSettingsPopUp::selectBufferSizeSegment() {
    invalidText_.clear();
    bool found = false;
    for (size_t i = 0; i < kBufferSizes.size(); ++i)
        if (kBufferSizes[i] == bufferSize) {
            bufferSegment_->setSelectedSegmentIndex(int(i));
            found = true;
        }
    // A stored size that isn't in the table leaves the segment selection untouched; it is
    // explained in the status line and printed instead of being replaced.
    if (!found) {
        invalidText_ = invalidBufferText(bufferSize);
        print(invalidText_);
    }
    updateBufferStatus();
}

// Joins up to two parts: the invalid-size notice and the size in use, such as "playing at 256
// frames", with a dash between them when both are present. A granted size of 0, or no delegate,
// leaves out the second part, so the line may be empty.
void AppSettingsPopUp::updateBufferStatus() {
    std::string text = invalidText_;
    const auto d = delegate.lock();
    if (const uint32_t granted = d ? d->grantedBufferSize() : 0) {
        if (!text.empty()) text += "  -  ";
        text += "playing at " + std::to_string(granted) + " frames";
    }
    bufferStatus_->setText(text);
}

}  // namespace tessaly
