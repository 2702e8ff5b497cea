/*
 * Builds the effects page from a table: each row becomes a name, a toggle or knob and a value
 * text, grouped in four panels that a layout callback places in two rows. The row number ties it
 * together, because the control definitions, the value labels and the callback's own lists are
 * filled in table order. Once loadView has filled them, value texts are refreshed when the page
 * appears, when a control reports a change and when a parameter update is applied.
 */
#include "app/pages/EffectsPanel.h"
#include "app/pages/PageParts.h"

#include "app/pages/LayoutView.h"
#include "app/pages/Shell.h"

namespace tessaly {

namespace {

// The id and reset go into the control definition; toggle picks a switch or a knob and, in the
// layout, a fixed 56 by 28 control or a square one.
struct EffectRow {
    const char* id;
    float reset;
    bool toggle;
    const char* name;
};
// Order matters: the groups below cut this table by position and the layout reads it with a
// running count, so the groups must cover it from row 0 without gaps or overlaps.
constexpr EffectRow kEffectRows[] = {
    {"phaserEnable", 0, true, "Phaser"},
    {"phaserSpeed", 0.3f, false, "Speed"},
    {"phaserFeedback", 0.3f, false, "Feedback"},
    {"phaserNotch", 0.5f, false, "Notch"},
    {"delayEnable", 0, true, "Delay"},
    {"delayTime", 0.3f, false, "Time"},
    {"delayFeedback", 0.5f, false, "Feedback"},
    {"delayMix", 0.5f, false, "Mix"},
    {"delayTempoSync", 0, true, "Sync"},
    {"heatEnable", 0, true, "Heat"},
    {"heatFire", 0.5f, false, "Fire"},
    {"harmonicFilterEnable", 0, true, "Filter"},
    {"harmonicFilterCutoff", 0, false, "Cutoff"},
    {"harmonicFilterResonance", 0, false, "Resonance"},
    {"harmonicFilterStrength", 0, false, "Amount"},
    {"harmonicFilterKeyTrack", 0, false, "Tracking"},
    {"harmonicFilterAttackDuration", 0, false, "Attack"},
    {"harmonicFilterDecayDuration", 0, false, "Decay"},
    {"harmonicFilterSustainLevel", 0, false, "Sustain"},
    {"harmonicFilterReleaseDuration", 0, false, "Release"},
};
// Groups of consecutive rows: phaser, delay, heat, harmonic filter.
constexpr int kEffectGroups[][2] = {{0, 4}, {4, 5}, {9, 2}, {11, 9}};
// Indexed by group number, so it needs one name for each entry of kEffectGroups, in the same
// order.
constexpr const char* kEffectGroupNames[] = {"PHASER", "DELAY", "HEAT", "HARMONIC FILTER"};

}  // namespace

AUParameterUIControl* FXPanelViewController::control(const std::string& id) const { return controlWithID(controls_, id); }

void FXPanelViewController::loadView() {
    auto* root = new LayoutView(QRectF(0, 0, 1024, 560));
    root->setBackgroundColor(QColor(40, 40, 40));
    std::vector<platform::UIView*> panels, cells;
    std::vector<platform::UILabel*> titles, names;
    for (size_t g = 0; g < std::size(kEffectGroups); ++g) {
        auto* panel = new platform::UIView;
        panel->setBackgroundColor(QColor(62, 62, 67));
        panel->layer()->cornerRadius = 6;
        root->addSubview(panel);
        panels.push_back(panel);
        titles.push_back(addCentredLabel(panel, kEffectGroupNames[g], 11, QColor(0xBB, 0xBB, 0xBB)));
        for (int i = kEffectGroups[g][0]; i < kEffectGroups[g][0] + kEffectGroups[g][1]; ++i) {
            const EffectRow& row = kEffectRows[i];
            names.push_back(addCentredLabel(panel, row.name, 12, QColor(238, 238, 238)));
            AUParameterUIControl* bound = nullptr;
            platform::UIView* view = nullptr;
            if (row.toggle) {
                auto* toggle = new ToggleViewAUv3(QRectF(0, 0, 56, 28));
                bound = toggle;
                view = toggle;
            } else {
                auto* knob = new ImageKnobWithNameAndCountAUv3(QRectF(0, 0, 56, 56));
                knob->basename = "knob_";
                knob->numberOfImages = 64;
                bound = knob;
                view = knob;
            }
            panel->addSubview(view);
            cells.push_back(view);
            valueLabels_.push_back(addCentredLabel(panel, "", 11, QColor(205, 205, 205)));
            controls_.push_back({row.id, row.reset, bound});
        }
    }
    root->onLayout = [=, this](LayoutView& page) {
        // Phaser, delay and heat share the first row; the filter takes the second. Cells share
        // the width, knobs grow with it.
        const double pad = 8, titleH = 20, w = page.bounds().width(), h = page.bounds().height();
        const int firstRow = kEffectGroups[0][1] + kEffectGroups[1][1] + kEffectGroups[2][1];
        // At 1024 wide, four outer gaps and the extra 8 in each of three panels leave 968 for 11
        // cells, so a cell is 88 wide. The knob below is then 72 (88 - 16), as a 560 high page
        // would allow 184.
        const double cellW = std::min(140.0, (w - 4 * pad - 3 * pad) / firstRow);
        const double rowH = (h - 3 * pad) / 2;
        const double knobD = std::max(48.0, std::min({104.0, cellW - 16, rowH - titleH - 64}));
        size_t cell = 0;
        double x = pad, y = pad;
        for (size_t g = 0; g < panels.size(); ++g) {
            const int n = kEffectGroups[g][1];
            // The harmonic filter starts the second row. Moving a group between rows means
            // changing this test, the one for cw and the sum in firstRow together.
            if (g == 3) {
                x = pad;
                y += rowH + pad;
            }
            const double cw = g == 3 ? std::min(140.0, (w - 3 * pad) / n) : cellW;
            const double pw = n * cw + pad;
            panels[g]->setFrame(QRectF(x, y, pw, rowH));
            titles[g]->setFrame(QRectF(0, 2, pw, titleH - 4));
            for (int i = 0; i < n; ++i, ++cell) {
                const double cx = pad / 2 + i * cw, cy = titleH + (rowH - titleH - knobD - 48) / 2;
                names[cell]->setFrame(QRectF(cx, cy, cw, 18));
                const double vw = kEffectRows[cell].toggle ? 56 : knobD, vh = kEffectRows[cell].toggle ? 28 : knobD;
                // A toggle is centred in the box a knob would fill, so names and value texts line
                // up along a row: beside 72 high knobs it sits 22 lower.
                cells[cell]->setFrame(QRectF(cx + (cw - vw) / 2, cy + 22 + (knobD - vh) / 2, vw, vh));
                valueLabels_[cell]->setFrame(QRectF(cx, cy + 28 + knobD, cw, 18));
            }
            x += pw + pad;
        }
    };
    setView(root);
    std::weak_ptr<void> weak = weak_from_this();
    for (size_t i = 0; i < controls_.size(); ++i) {
        auto refresh = [weak, this, i] { postToMain(weak, [this, i] { showValueText(i); }); };
        // Toggles report through secondaryCallback, the rest through valueChanged. The second cast
        // is used unchecked, so another kind of control must derive from UIControl.
        if (auto* toggle = dynamic_cast<ToggleViewAUv3*>(controls_[i].control))
            toggle->secondaryCallback = [refresh](bool) { refresh(); };
        else
            dynamic_cast<platform::UIControl*>(controls_[i].control)
                ->addTarget(platform::UIControlEvent::valueChanged, refresh);
    }
}

void FXPanelViewController::viewWillAppear(bool animated) {
    AUv3ControlPanel::viewWillAppear(animated);
    for (size_t i = 0; i < controls_.size(); ++i) showValueText(i);
}

// The qualified call is needed: inside the class the plain name finds this member and hides the
// free function.
void FXPanelViewController::showValueText(size_t i) {
    tessaly::showValueText(valueLabels_[i], model.lock(), controls_[i].id);
}

// The match is by control pointer, because auParameterControls() returns copies and the definition
// passed in need not be an element of controls_.
void FXPanelViewController::applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value) {
    AUv3ControlPanel::applyParameterUpdate(definition, value);
    for (size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i].control == definition.control) showValueText(i);
}

}  // namespace tessaly
