/*
 * Builds and runs the page that edits the two layers, with a strip of knobs for each and one link
 * toggle beneath. loadView fills controls_ and valueLabels_ in step (layer 1's knobs, layer 2's,
 * then the link), and later code finds a control's text by that shared index. Incoming parameter
 * values pass through applyParameterUpdate to both control and text, while a drag only has its
 * text refreshed, posted to the main queue. A tap on a sound button opens that layer's cached
 * picker, whose choice goes to the model before the button titles are read back.
 */
#include "app/pages/LayerPanel.h"
#include "app/pages/PageParts.h"

#include <algorithm>

#include "app/pages/LayoutView.h"
#include "app/pages/Shell.h"

namespace tessaly {

namespace {

// One knob of a strip. The suffix completes the parameter id, so "layer", 2 and "FilterCutoff"
// give layer2FilterCutoff; name is only the caption.
struct LayerRow {
    const char* suffix;
    float reset;
    const char* name;
};
constexpr LayerRow kLayerRows[] = {
    {"Volume", 1.0f, "Volume"},       {"Semitone", 0.5f, "Semitone"},     {"Detune", 0.5f, "Detune"},
    {"Pan", 0.5f, "Pan"},             {"FilterCutoff", 1.0f, "Cutoff"},   {"FilterResonance", 0, "Resonance"},
    {"AttackDuration", 0, "Attack"},  {"DecayDuration", 0.5f, "Decay"},   {"SustainLevel", 0.5f, "Sustain"},
    {"ReleaseDuration", 0.3f, "Release"},
};
// Must stay even: the narrow layout halves it, and an odd count would put the last knob in a row
// that the height sums do not include.
constexpr size_t kPerLayer = std::size(kLayerRows);

}  // namespace

AUParameterUIControl* MorePanelViewController::control(const std::string& id) const { return controlWithID(controls_, id); }

// Creates the views and leaves their final frames to onLayout. A shared_ptr must already own the
// controller, because weak_from_this would otherwise be empty and the callbacks set at the end
// would do nothing.
void MorePanelViewController::loadView() {
    auto* root = new LayoutView(QRectF(0, 0, 1024, 560));
    root->setBackgroundColor(QColor(40, 40, 40));
    struct Strip {
        platform::UIView* panel;
        std::vector<platform::UILabel*> names;
        std::vector<platform::UIView*> knobs;
        std::vector<platform::UILabel*> values;
    };
    std::vector<Strip> strips;
    for (int layer = 1; layer <= 2; ++layer) {
        Strip strip;
        strip.panel = new platform::UIView;
        strip.panel->setBackgroundColor(QColor(62, 62, 67));
        strip.panel->layer()->cornerRadius = 6;
        root->addSubview(strip.panel);
        auto* button = new platform::UIButton;
        button->title = "Layer " + std::to_string(layer);
        button->titleColor = QColor(238, 238, 238);
        button->titleFont = platform::systemFont(14, true);
        button->setBackgroundColor(QColor(48, 48, 48));
        button->layer()->cornerRadius = 4;
        button->layer()->borderWidth = 1.5;
        button->layer()->borderColor = QColor(63, 118, 137);
        strip.panel->addSubview(button);
        (layer == 1 ? sound1_ : sound2_) = button;
        button->addTarget(platform::UIControlEvent::touchUpInside, [this, layer] {
            if (layer == 1)
                soundPickerOneTapped();
            else
                soundPickerTwoTapped();
        });
        for (const auto& row : kLayerRows) {
            strip.names.push_back(addCentredLabel(strip.panel, row.name, 12, QColor(238, 238, 238)));
            auto* knob = new ImageKnobWithNameAndCountAUv3(QRectF(0, 0, 56, 56));
            knob->basename = "knob_";
            knob->numberOfImages = 64;
            strip.panel->addSubview(knob);
            strip.knobs.push_back(knob);
            strip.values.push_back(addCentredLabel(strip.panel, "", 11, QColor(205, 205, 205)));
            valueLabels_.push_back(strip.values.back());
            controls_.push_back({"layer" + std::to_string(layer) + row.suffix, row.reset, knob});
        }
        strips.push_back(strip);
    }
    auto* linkName = addCentredLabel(root, "Link Filters", 12, QColor(238, 238, 238));
    link_ = new ToggleViewAUv3(QRectF(0, 0, 56, 28));
    root->addSubview(link_);
    // The link must stay the last control: its callback refreshes the text at controls_.size() -
    // 1, index 20 after two strips of ten, and the loop that wires the knobs stops just before it.
    controls_.push_back({"layerFilterLinkEnable", 0, link_});
    auto* linkValue = addCentredLabel(root, "", 11, QColor(205, 205, 205));
    valueLabels_.push_back(linkValue);

    root->onLayout = [=, this](LayoutView& page) {
        // Two strips, one per layer; the knobs of a strip in one row of ten, or two of five when
        // the width is short.
        const double pad = 8, w = page.bounds().width(), h = page.bounds().height();
        const double linkH = 56;
        // Three pads: above, between and below the strips. A page 560 high gives each strip (560 -
        // 56 - 24) / 2 = 240.
        const double stripH = (h - linkH - 3 * pad) / 2;
        for (size_t s = 0; s < strips.size(); ++s) {
            const double y = pad + double(s) * (stripH + pad);
            strips[s].panel->setFrame(QRectF(pad, y, w - 2 * pad, stripH));
            (s == 0 ? sound1_ : sound2_)->setFrame(QRectF(pad, pad, std::min(360.0, w - 4 * pad), 32));
            const double inner = w - 4 * pad;
            // One row needs 88 points per knob, so inner must reach 880. A page 1024 wide gives
            // 992 and one row of 99.2-point cells; one 800 wide gives 768, hence two rows of five.
            const size_t perRow = inner / kPerLayer >= 88 ? kPerLayer : kPerLayer / 2;
            const double cellW = inner / double(perRow);
            const double rows = double(kPerLayer / perRow);
            const double cellH = std::min(160.0, (stripH - 48 - pad) / rows);
            // The 48 taken off the cell's height holds the name, the value text and their gaps.
            // The outer max wins over that room, so a knob stays at least 48 even in a cell too
            // small for it. At 1024 x 560 the cell is 99.2 x 160 and the knob 83.2.
            const double knobD = std::max(48.0, std::min({108.0, cellH - 48, cellW - 16}));
            // The rows sit in the middle of the room under the sound button.
            const double top = 48 + std::max(0.0, (stripH - 48 - pad - rows * cellH) / 2);
            for (size_t i = 0; i < kPerLayer; ++i) {
                const double cx = pad + double(i % perRow) * cellW, cy = top + double(i / perRow) * cellH;
                strips[s].names[i]->setFrame(QRectF(cx, cy, cellW, 18));
                strips[s].knobs[i]->setFrame(QRectF(cx + (cellW - knobD) / 2, cy + 20, knobD, knobD));
                strips[s].values[i]->setFrame(QRectF(cx, cy + 24 + knobD, cellW, 18));
            }
        }
        const double ly = h - linkH - pad + 4;
        linkName->setFrame(QRectF(pad, ly, 120, 28));
        link_->setFrame(QRectF(pad + 128, ly, 56, 28));
        linkValue->setFrame(QRectF(pad + 192, ly, 48, 28));
    };
    setView(root);
    // Touching the link dims layer 2's filter at once.
    std::weak_ptr<void> weak = weak_from_this();
    link_->secondaryCallback = [weak, this](bool on) {
        if (weak.expired()) return;
        setLayer2FilterControlsEnabled(!on);
        postToMain(weak, [this] { showValueText(controls_.size() - 1); });
    };
    // A drag's own writes come back to no observer: its text follows on the main queue.
    for (size_t i = 0; i + 1 < controls_.size(); ++i)
        dynamic_cast<platform::UIControl*>(controls_[i].control)
            ->addTarget(platform::UIControlEvent::valueChanged,
                        [weak, this, i] { postToMain(weak, [this, i] { showValueText(i); }); });
}

void MorePanelViewController::showValueText(size_t i) {
    // Qualified because this member's name hides the free function.
    tessaly::showValueText(valueLabels_[i], soundDataSource.lock(), controls_[i].id);
}

// Brings texts, titles and dimming up to date on each appearance. If the link has no parameter
// yet, the dimming stays as it was.
void MorePanelViewController::viewWillAppear(bool animated) {
    AUv3ControlPanel::viewWillAppear(animated);
    for (size_t i = 0; i < controls_.size(); ++i) showValueText(i);
    updateSoundButtons();
    if (auto p = link_->parameter()) setLayer2FilterControlsEnabled(p->value() < 0.5f);
}

// If the model is gone or either layer has no title, both buttons keep their present text, which
// is "Layer 1" and "Layer 2" at first.
void MorePanelViewController::updateSoundButtons() {
    auto model = soundDataSource.lock();
    if (!model) return;
    const auto one = model->layerSoundTitle(1), two = model->layerSoundTitle(2);
    if (!one || !two) return;
    sound1_->title = *one;
    sound2_->title = *two;
    sound1_->setNeedsDisplay();
    sound2_->setNeedsDisplay();
}

const std::shared_ptr<SoundPickerController>& MorePanelViewController::soundPicker(int layer) {
    auto& picker = layer == 1 ? soundPicker1_ : soundPicker2_;
    if (!picker) {
        picker = std::make_shared<SoundPickerController>();
        picker->titleText = "Layer " + std::to_string(layer) + " Sound";
    }
    return picker;
}

void MorePanelViewController::soundPickerOneTapped() { openPicker(1); }
void MorePanelViewController::soundPickerTwoTapped() { openPicker(2); }

// The picker is reused, so its sources are set again on each opening and the old selection is
// cleared; otherwise a layer without a sound id would still show the previous choice. The selected
// entry carries the id alone, with an empty name.
void MorePanelViewController::openPicker(int layer) {
    const auto& picker = soundPicker(layer);
    auto sounds = soundDataSource.lock();
    const auto id = sounds ? sounds->layerSoundID(layer) : std::nullopt;
    picker->dataSource = soundPickerDataSource;
    picker->delegate = std::dynamic_pointer_cast<MorePanelViewController>(shared_from_this());
    picker->selectedSound.reset();
    if (id) picker->selectedSound = PagesModel::SoundEntry{*id, {}};
    if (!presentModal(*this, picker, ModalStyle::fullScreen)) return;
    picker->viewWillAppear(true);
}

// Finds the layer by comparing the picker's address with the two cached ones; a picker that is
// neither loads nothing.
void MorePanelViewController::soundPicker(SoundPickerController& picker, const PagesModel::SoundEntry& sound) {
    std::optional<int> layer;
    if (&picker == soundPicker1_.get()) layer = 1;
    if (&picker == soundPicker2_.get()) layer = 2;
    if (layer)
        if (auto model = delegate.lock()) model->setLayerSound(*layer, sound.id);
    updateSoundButtons();
}

// Dimming and blocking go together, so a knob that looks disabled cannot be dragged either. An id
// without a matching view is skipped.
void MorePanelViewController::setLayer2FilterControlsEnabled(bool enabled) {
    for (const char* id : {"layer2FilterCutoff", "layer2FilterResonance"}) {
        auto* view = dynamic_cast<platform::UIView*>(control(id));
        if (!view) continue;
        view->layer()->opacity = enabled ? 1.0 : kDimmedAlpha;
        view->setUserInteractionEnabled(enabled);
        view->setNeedsDisplay();
    }
}

void MorePanelViewController::applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value) {
    // A knob under the user's finger is left alone. Every control, the semitone knobs included,
    // takes the normalised value as it comes.
    if (definition.control->isTracking()) return;
    definition.control->updateUIValue(value);
    for (size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i].control == definition.control) showValueText(i);
    // The toggle's value is a float: 0.5 and above counts as linked and disables layer 2's filter
    // knobs, the same threshold as in viewWillAppear.
    if (definition.control == link_) setLayer2FilterControlsEnabled(value < 0.5f);
}

}  // namespace tessaly
