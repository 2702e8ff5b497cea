// Contact sheets of every widget family at 1x and 2x, for a person to look at:
// tessaly_screens ASSET_IMAGES OUTPUT_FOLDER writes knobs, sliders-meters, buttons and keyboard sheets.
#include <QDir>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/ContactSheet.h"
#include "widgets/BorderedView.h"
#include "widgets/Buttons.h"
#include "widgets/ColourSlider.h"
#include "widgets/ImageKnob.h"
#include "widgets/Labels.h"
#include "widgets/Stepper.h"
#include "widgets/StyleKitKnob.h"
#include "widgets/VUMeter.h"
#include "widgets/keyboard/PianoKeyboard.h"

using namespace faro;
using platform::UIImage;
using platform::UIView;

namespace {

// Builds each sheet as a live page of real widgets and saves a rendering of it. main hands write()
// one builder function per sheet; the builder creates the widgets, sets their state in code and
// places them with Sheet::cell(). write() then shows the page, runs the actions queued with
// afterShow(), renders the page into a bitmap and saves that. The order matters for the keyboards,
// whose held keys are set only after the page has been shown.
const QColor pageColour(40, 40, 40);
const QColor titleColour(187, 187, 187);
const QColor accent(63, 118, 137);

// A page with captioned cells placed on an 8-point grid.
class Sheet {
public:
    // page_ has to exist before the body runs, because label() already adds the title to it. size
    // is in points; write() settles the pixel count.
    Sheet(const char* title, QSizeF size) : page_(std::make_unique<UIView>(QRectF(QPointF(0, 0), size))) {
        page_->setBackgroundColor(pageColour);
        label(title, QRectF(16, 8, size.width() - 32, 24), 16, titleColour);
    }
    // The sheet keeps ownership, so the pointer is good only while the Sheet lives.
    UIView* page() { return page_.get(); }
    // Runs once the page is shown and laid out (key states live until the next layout).
    void afterShow(std::function<void()> action) { after_.push_back(std::move(action)); }
    // Runs the queued actions in the order they were added; write() calls it between show() and
    // render().
    void shown() {
        for (auto& a : after_) a();
    }
    platform::UILabel* label(const std::string& text, QRectF frame, double size, QColor colour,
                             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* l = new platform::UILabel(frame);
        l->setText(text);
        l->setFont(platform::systemFont(size), size);
        l->setTextColor(colour);
        l->textAlignment = align;
        page_->addSubview(l);
        return l;
    }
    // A widget with its name above and a value text below.
    template <class W>
    W* cell(W* w, const std::string& name, const std::string& value, QRectF frame) {
        // Caption and value each need 20 points beyond the frame, and rows must leave that room: a
        // knob from y = 64 to 128 has its caption at 44 and its value ending at 148, while the
        // captions of the row at 176 start at 156.
        label(name, QRectF(frame.x() - 16, frame.y() - 20, frame.width() + 32, 16), 12, QColor(205, 205, 205), Qt::AlignCenter);
        // Replaces the frame given to the widget's constructor, so the one passed to cell()
        // decides the placement.
        w->setFrame(frame);
        page_->addSubview(w);
        if (!value.empty())
            label(value, QRectF(frame.x() - 16, frame.bottom() + 4, frame.width() + 32, 16), 12, titleColour, Qt::AlignCenter);
        return w;
    }

private:
    std::unique_ptr<UIView> page_;
    std::vector<std::function<void()>> after_;
};

// Rounds because a cast would truncate: 0.9f is slightly below 0.9 and would print as 89%.
std::string percent(double x) { return std::to_string(int(std::lround(x * 100))) + "%"; }

// The rows hold knobs 64, 72 and 48 wide starting at x = 32, 28 and 40, so the columns share their
// centres: 64, 184, 304 and so on.
std::unique_ptr<Sheet> knobs() {
    auto s = std::make_unique<Sheet>("Knobs", QSizeF(640, 400));
    const double values[] = {0, 0.25, 0.5, 0.75, 1};
    for (int i = 0; i < 5; ++i) {
        auto* k = new ImageKnobWithNameAndCount(QRectF(0, 0, 64, 64));
        k->basename = "knob_";
        k->numberOfImages = 64;
        k->updateUIDenormalised(float(values[i]));
        s->cell(k, "Film strip", percent(values[i]), QRectF(32 + i * 120, 64, 64, 64));
    }
    for (int i = 0; i < 5; ++i) {
        auto* k = new StyleKitKnob(QRectF(0, 0, 72, 72));
        k->outerRingIndicatorImage = UIImage::named("knob_ring.png");
        k->updateUIDenormalised(float(values[i]));
        s->cell(k, "Vector", percent(values[i]), QRectF(28 + i * 120, 176, 72, 72));
    }
    for (int i = 0; i < 3; ++i) {
        auto* k = new ImageStripKnob(QRectF(0, 0, 48, 48));
        k->basename = "knob_strip";
        // The base size is that of one frame in the strip artwork, 64 by 64, and is independent of
        // the 48-point size shown here. A change to the artwork's frame size has to be repeated
        // here.
        k->baseWidth = 64;
        k->baseHeight = 64;
        k->minimumValue = 0.1;
        k->maximumValue = 10;
        // Gives 0.1, 5.05 and 10: the two ends and the middle of the range set above.
        const float v = float(0.1 + 4.95 * i);
        k->updateUIDenormalised(v);
        char text[16];
        std::snprintf(text, sizeof text, "%.1fs", v);
        s->cell(k, "Strip", text, QRectF(40 + i * 120, 312, 48, 48));
    }
    return s;
}

std::unique_ptr<Sheet> slidersMeters() {
    auto s = std::make_unique<Sheet>("Sliders and meters", QSizeF(640, 360));
    const float levels[] = {0.2f, 0.6f, 0.9f};
    // The three groups share one row with columns 64 apart: level sliders from x = 40, balance
    // sliders from 232 and meters from 440.
    for (int i = 0; i < 3; ++i) {
        auto* sl = new ColourSlider(QRectF(0, 0, 24, 200));
        sl->setTintColor(accent);
        sl->setSliderBackgroundColour(QColor(30, 30, 30));
        sl->setCurrentValue(levels[i]);
        s->cell(sl, "Level", percent(levels[i]), QRectF(40 + i * 64, 72, 24, 200));
    }
    const float bi[] = {0.2f, 0.5f, 0.8f};
    for (int i = 0; i < 3; ++i) {
        auto* sl = new BiDirectionalColourSlider(QRectF(0, 0, 24, 200));
        sl->setTintColor(accent);
        sl->setSliderBackgroundColour(QColor(30, 30, 30));
        sl->setCurrentValue(bi[i]);
        // Maps 0 to 1 onto -100 to 100 with the centre at 0, so 0.2 reads -60 and 0.8 reads 60.
        s->cell(sl, "Balance", std::to_string(int(std::lround((bi[i] - 0.5) * 200))), QRectF(232 + i * 64, 72, 24, 200));
    }
    // Meters in each level zone, each with a peak above the level it shows now.
    const double decibels[] = {-20, -9, -2};
    for (int i = 0; i < 3; ++i) {
        auto* m = new RepeatedImageVUMeter(QRectF(0, 0, 20, 200));
        m->setTintColor(accent.lighter(140));
        // Only the last meter gets LED images; the first two show the tinted rectangles used when
        // none is given.
        if (i == 2) {
            m->setLedOnImage(UIImage::named("led_on.png"));
            m->setLedOffImage(UIImage::named("led_off.png"));
        }
        m->setNumberOfLEDs(i == 0 ? 9 : 16);
        // Decibels to amplitude against the default full-scale value of 1: -20 gives 0.1, -9 about
        // 0.355 and -2 about 0.794.
        const float level = float(std::pow(10.0, decibels[i] / 20));
        // The louder value goes first so that the peak hold catches it: 0.16, about 0.568 and,
        // capped from about 1.27, 1.0. With the two calls swapped, the meter would show this value
        // instead of level. By default the peak holds for 1.5 seconds before it falls.
        m->setValue(std::min(1.0f, level * 1.6f));
        m->setValue(level);
        s->cell(m, "Meter", std::to_string(int(decibels[i])) + " dB", QRectF(440 + i * 64, 72, 20, 200));
        m->layoutSubviews();
    }
    return s;
}

std::unique_ptr<Sheet> buttons() {
    auto s = std::make_unique<Sheet>("Buttons, stepper, labels", QSizeF(640, 360));
    for (int i = 0; i < 2; ++i) {
        auto* b = new MomentaryButton(QRectF(0, 0, 64, 32));
        b->onImage = UIImage::named("button_on.png");
        b->offImage = UIImage::named("button_off.png");
        b->updateUIState(i == 1);
        s->cell(b, "Momentary", i ? "held" : "released", QRectF(32 + i * 96, 64, 64, 32));
    }
    for (int i = 0; i < 2; ++i) {
        auto* b = new ToggleSwitch(QRectF(0, 0, 56, 28));
        b->updateUIState(i == 1);
        // Two points lower than its neighbours because it is 28 high, not 32, which keeps the row
        // centred on y = 80.
        s->cell(b, "Toggle", i ? "On" : "Off", QRectF(228 + i * 96, 66, 56, 28));
    }
    for (int i = 0; i < 3; ++i) {
        auto* b = new MultiStageButton(QRectF(0, 0, 48, 32));
        b->stageValue = i;
        // Stages count from 0, captions from 1.
        s->cell(b, "Stage", std::to_string(i + 1) + " of 3", QRectF(424 + i * 72, 64, 48, 32));
    }
    auto* stepper = new StepperButtons(QRectF(0, 0, 120, 32));
    stepper->upOnImage = UIImage::named("stepper_up_on.png");
    stepper->upOffImage = UIImage::named("stepper_up_off.png");
    stepper->downOnImage = UIImage::named("stepper_down_on.png");
    stepper->downOffImage = UIImage::named("stepper_down_off.png");
    stepper->buttonOffColor = QColor(48, 48, 48);
    stepper->textBackgroundColor = QColor(62, 62, 67);
    s->cell(stepper, "Octave", "", QRectF(32, 160, 120, 32));
    auto* scaled = new ScaledLabel(QRectF(0, 0, 120, 32));
    scaled->setText("C4  261.6 Hz");
    scaled->setTextColor(QColor(238, 238, 238));
    scaled->fontScale = 0.45f;
    s->cell(scaled, "Scaled label", "", QRectF(200, 160, 120, 32));
    auto* version = new VersionLabel(QRectF(0, 0, 200, 32));
    version->setFontName("VCROSDMono");
    version->setFontSize(16);
    version->setFontColour(titleColour);
    version->setShowVersionText(true);
    s->cell(version, "Version label", "", QRectF(376, 160, 200, 32));
    auto* all = new BorderedView(QRectF(0, 0, 120, 64));
    all->setBackgroundColor(QColor(62, 62, 67));
    s->cell(all, "Bordered", "all edges", QRectF(32, 248, 120, 64));
    auto* some = new BorderedView(QRectF(0, 0, 120, 64));
    some->borderDrawOptions = {BorderedViewDrawOptions::top, BorderedViewDrawOptions::bottom};
    some->topBorderColor = accent;
    some->borderColor = QColor(34, 34, 34);
    some->setBackgroundColor(QColor(62, 62, 67));
    s->cell(some, "Bordered", "top and bottom", QRectF(200, 248, 120, 64));
    auto* rounded = new RoundedUIButton(QRectF(0, 0, 120, 32));
    rounded->title = "Save preset";
    rounded->layer()->borderColor = QColor(34, 34, 34);
    rounded->setBackgroundColor(QColor(48, 48, 48));
    // Starting at 264, the 32-point button is centred on the 64-point bordered views beside it,
    // which start at 248.
    s->cell(rounded, "Rounded", "", QRectF(376, 264, 120, 32));
    return s;
}

struct Quiet : PianoKeyboardDelegate {
    void pianoKeyDown(int) override {}
    void pianoKeyUp(int) override {}
};

std::unique_ptr<Sheet> keyboard() {
    auto s = std::make_unique<Sheet>("Keyboard", QSizeF(960, 520));
    // Builds one keyboard in either look. It is called twice below, at y = 64 and 320, so the
    // 160-point keyboards end at 224 and 480 on the 520-point page.
    auto make = [&](bool dark, double y, const char* name) {
        auto* kb = new PianoKeyboardDarkMode(QRectF(0, 0, 896, 160));
        const std::string suffix = dark ? "_dark.png" : ".png";
        // Takes the member by reference to fill it in place. The suffix picks the look:
        // white_key_up becomes white_key_up.png or white_key_up_dark.png, and only the chosen
        // look's members are set.
        auto set = [&](platform::UIImagePtr& member, const char* n) { member = UIImage::named(std::string(n) + suffix); };
        if (dark) {
            set(kb->whiteKeyUpDarkModeImage, "white_key_up");
            set(kb->whiteKeyDownDarkModeImage, "white_key_down");
            set(kb->blackKeyUpDarkModeImage, "black_key_up");
            set(kb->blackKeyDownDarkModeImage, "black_key_down");
        } else {
            set(kb->whiteKeyUpLightModeImage, "white_key_up");
            set(kb->whiteKeyDownLightkModeImage, "white_key_down");
            set(kb->blackKeyUpLightModeImage, "black_key_up");
            set(kb->blackKeyDownLightModeImage, "black_key_down");
        }
        kb->setDarkMode(dark);
        // Labels note numbers 0 to 127, more than the 61 keys shown, so the labels do not depend
        // on the range chosen next.
        for (int n = 0; n < 128; ++n) kb->setLabel(n, Note::name(n, false));
        kb->setOctave(36);
        kb->setNumberOfKeys(61);
        s->cell(kb, name, "", QRectF(32, y, 896, 160));
        // kb is captured by value because this runs after make has returned; the page must still
        // be alive then.
        s->afterShow([kb] {
            // The layout comes first because a later one would clear the key states set below.
            kb->layoutSubviews();
            // Ten held keys: a chord in each hand and a melody above.
            for (int i : {0, 4, 7, 12, 24, 28, 31, 36, 40, 43}) {
                auto k = kb->key(i);
                if (k) k->showImage(k->downImage);
            }
            // 36 + 19 is note 55, a G (55 mod 12 is 7), and is not among the held keys.
            kb->highlightKey(36 + 19, QColor(120, 190, 215), false, false);
        });
        return kb;
    };
    make(false, 64, "Light keys, ten held, G highlighted");
    make(true, 320, "Dark keys, ten held, G highlighted");
    return s;
}

// Calls build afresh each time, so no widget state carries over between sheets or scales. The
// sheet and its page are destroyed on return, after the image has been saved.
bool write(const QString& dir, const std::string& name, double scale, const std::function<std::unique_ptr<Sheet>()>& build) {
    auto sheet = build();
    UIView* page = sheet->page();
    page->show();
    sheet->shown();
    // Pixels are points times scale: a 640 by 400 page at 2 gives 1280 by 800. The device pixel
    // ratio set next lets render() work in points; without it the page would fill only the top
    // left quarter at 2x.
    QImage image(QSize(int(page->width() * scale), int(page->height() * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps Qt's own window background out of the picture.
    page->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return platform::saveContactSheet(image, dir, name, scale);
}

}  // namespace

int main(int argc, char** argv) {
    return platform::contactSheetMain(argc, argv, [](const QString& out, double scale) {
        // Later sheets are still written after one fails, since &= does not short-circuit; a
        // single failure makes the result false.
        bool ok = write(out, "knobs", scale, knobs);
        ok &= write(out, "sliders-meters", scale, slidersMeters);
        ok &= write(out, "buttons", scale, buttons);
        ok &= write(out, "keyboard", scale, keyboard);
        return ok;
    });
}
