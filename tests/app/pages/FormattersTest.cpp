// Percentage and pan texts, the value texts under the controls, the owning controller of a view,
// the segue identifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "app/pages/Formatters.h"
#include "app/pages/PageParts.h"
#include "tests/app/pages/PageFixtures.h"

using namespace tessaly;

// The model supplies a full sentence for each id and the label shows the part after the
// parameter's name. Cutting blindly at the first colon would turn the layer mix into "75% / L2:
// 25%" and lose the first layer, so such texts must come through whole.
TEST(Formatters, TheValueTextUnderAControlDropsOnlyTheNamePrefix) {
    auto model = std::make_shared<testsupport::StubPagesModel>();
    model->texts = {{"reverbMix", "Reverb Mix: 50%"},
                    {"layerMix", "L1: 75% / L2: 25%"},
                    {"heatEnable", "Heat is Off"},
                    {"harmonicFilterCutoff", "Filter Cutoff: note frequency"}};
    const std::pair<const char*, const char*> cases[] = {
        {"reverbMix", "50%"},
        {"layerMix", "L1: 75% / L2: 25%"},  // all value: both layers stay named
        {"heatEnable", "Heat is Off"},
        {"harmonicFilterCutoff", "note frequency"},
        {"unknown", ""},
    };
    // One label serves all cases, so the unknown id, which follows "note frequency", must clear
    // the old text and not just leave it.
    platform::UILabel label;
    for (const auto& [id, shown] : cases) {
        showValueText(&label, model, id);
        EXPECT_EQ(label.text(), shown) << id;
    }
    // A missing model is allowed and gives an empty text.
    showValueText(&label, nullptr, "reverbMix");
    EXPECT_EQ(label.text(), "");
}

TEST(Formatters, PercentageTexts) {
    struct Case {
        float value, lower, upper;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The share of the range is cut, not rounded: 7 in 2 to 12 is 5 / 10, so 50%, and 0.999 stays
    // at 99%. An empty or reversed range and NaN give 0%. A huge value stops at 2147483520, the
    // largest float that still fits a 32-bit int.
    const Case cases[] = {
        {0.5f, 0, 1, "50%"},     {7, 2, 12, "50%"},     {1, 0, 1, "100%"},      {12, 2, 12, "100%"},
        {0.999f, 0, 1, "99%"},   {-0.005f, 0, 1, "0%"}, {-0.5f, 0, 1, "-50%"},  {0, 0, 1, "0%"},
        // A value a taper's round trip left a float step short reads as the value.
        {2.9999998f, 0, 4, "75%"},
        // Degenerate input never stops the program.
        {3, 3, 3, "0%"},         {nan, 0, 1, "0%"},     {0.5f, nan, 1, "0%"},   {4, 3, 3, "0%"},
        {1e30f, 0, 1, "2147483520%"}, {-inf, 0, 1, "0%"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentageStringFrom(c.value, c.lower, c.upper), c.text) << c.value;
    EXPECT_EQ(percentageString(0.257f), "25%");
}

TEST(Formatters, PanTexts) {
    // A negative value keeps its minus sign beside "left". Values that cut to zero, such as 0.004
    // with 0.4%, name no side but keep the trailing space, and NaN reads the same.
    const std::pair<float, const char*> cases[] = {
        {0.25f, "25% right"}, {-0.25f, "-25% left"}, {0.004f, "0% "}, {-0.004f, "0% "},
        {1, "100% right"},    {-1, "-100% left"},    {0, "0% "},      {std::nanf(""), "0% "},
    };
    for (auto [v, text] : cases) EXPECT_EQ(panPercentageString(v), text) << v;
}

TEST(Formatters, AViewFindsTheControllerAboveItAndADetachedViewNone) {
    auto screen = std::make_shared<platform::UIViewController>();
    auto* table = new platform::UIView(QRectF(0, 0, 100, 100));
    auto* cell = new platform::UIView(QRectF(0, 0, 100, 20));
    auto* inner = new platform::UIView(QRectF(0, 0, 10, 10));
    screen->view()->addSubview(table);
    table->addSubview(cell);
    cell->addSubview(inner);
    // The search climbs from inner through cell and table to the screen's view, which belongs to
    // the controller.
    EXPECT_EQ(parentViewController(inner), screen.get());
    EXPECT_EQ(parentViewController(screen->view()), screen.get());
    platform::UIView detached;
    platform::UIView child;
    detached.addSubview(&child);
    EXPECT_EQ(parentViewController(&child), nullptr);
    EXPECT_EQ(parentViewController(nullptr), nullptr);
    // Taken out of its parent so that the two stack objects are destroyed independently of each
    // other.
    child.setParent(nullptr);
}

TEST(Formatters, PanelSeguesAreRecognisedByTheirIdentifiers) {
    // Each segue's identifier must lead back to the same segue, so two of them can't share one
    // text.
    for (auto s : {PanelSegue::headerSegue, PanelSegue::mainPanelSegue, PanelSegue::morePanelSegue,
                   PanelSegue::presetsPanelSegue})
        EXPECT_EQ(panelSegue(rawValue(s)), s);
    // The match is on the whole identifier; a text that merely resembles one gives no segue.
    EXPECT_EQ(panelSegue("presetsPanel"), std::nullopt);
    EXPECT_EQ(panelSegue(""), std::nullopt);
}
