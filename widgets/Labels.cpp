/*
 * Sizes a label's font from its own frame, and shows the bundle's version text in a label that
 * fills its view. The scaled label recomputes its font at each layout. The version view reads its
 * two texts once at set-up; after that, its setters change one setting and rebuild either the text
 * or the font.
 */
#include "widgets/Labels.h"

#include "platform/foundation/Bundle.h"

namespace faro {

using platform::InspectableValue;

ScaledLabel::ScaledLabel(const QRectF& frame, QWidget* parent) : UILabel(frame, parent) { setUpScaled(); }
ScaledLabel::ScaledLabel(platform::Coder c, QWidget* parent) : UILabel(c, parent) { setUpScaled(); }

void ScaledLabel::setUpScaled() {
    registerInspectable("fontScale", [this](const InspectableValue& v) { fontScale = float(platform::inspectableDouble(v)); });
    registerInspectable("scaleToWidth", [this](const InspectableValue& v) { scaleToWidth = platform::inspectableBool(v); });
}

void ScaledLabel::layoutSubviews() {
    // The font follows one side of the frame: a label 20 points high with fontScale 0.8 gets a 16
    // point font.
    const double d = scaleToWidth ? frame().width() : frame().height();
    setFont(font(), d * fontScale);
}

namespace {
std::string bundleText(const char* key) {
    // A key absent from the bundle yields "n/a", so the label never has to deal with a missing
    // value.
    auto value = platform::Bundle::main().string(key);
    return value ? *value : "n/a";
}
}  // namespace

VersionLabel::VersionLabel(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { setUpVersion(); }
VersionLabel::VersionLabel(platform::Coder c, QWidget* parent) : UIView(c, parent) { setUpVersion(); }

void VersionLabel::setUpVersion() {
    build_ = bundleText("CFBundleVersion");
    version_ = bundleText("CFBundleShortVersionString");
    // The texts are read before this point because textToShow joins them, and the label exists
    // before the registrations because their setters use label_ without a null check.
    label_ = new platform::UILabel(bounds(), this);
    label_->textAlignment = Qt::AlignCenter;
    label_->setText(textToShow());
    label_->show();
    updateFont();
    registerInspectable("showBuild", [this](const InspectableValue& v) { setShowBuild(platform::inspectableBool(v)); });
    registerInspectable("fontSize", [this](const InspectableValue& v) { setFontSize(float(platform::inspectableDouble(v))); });
    registerInspectable("fontColour", [this](const InspectableValue& v) { setFontColour(platform::inspectableColor(v)); });
    registerInspectable("fontName", [this](const InspectableValue& v) { setFontName(platform::inspectableString(v)); });
    registerInspectable("showVersionText",
                        [this](const InspectableValue& v) { setShowVersionText(platform::inspectableBool(v)); });
}

std::string VersionLabel::textToShow() const {
    // With version 1.2 and build 34, both switches on give "Version: 1.2-34" and both off give
    // "1.2".
    return (showVersionText_ ? "Version: " : "") + version_ + (showBuild_ ? "-" + build_ : "");
}

void VersionLabel::updateText() { label_->setText(textToShow()); }

void VersionLabel::updateFont() {
    // An unknown font leaves the label on the default font at its default size.
    if (auto font = platform::fontNamed(fontName_, fontSize_)) {
        label_->setFont(*font, fontSize_);
    } else {
        label_->setFont(platform::systemFont(17), 17);
    }
    label_->setTextColor(fontColour_);
}

void VersionLabel::layoutSubviews() { label_->setFrame(bounds()); }

}  // namespace faro
