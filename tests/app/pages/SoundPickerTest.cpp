// The sound picker: its grid at a third of its width, opening on the layer's sound, reading the
// table once per presentation, and a choice loading into the right layer of the real instrument
// while the picker stays open.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/pages/SoundPicker.h"
#include "tests/app/pages/PageFixtures.h"

using namespace tessaly;
using testsupport::pump;

namespace {

// A picker alone over the stub model, its view sized as the window would size it.
struct LonePicker {
    std::shared_ptr<testsupport::StubPagesModel> model = std::make_shared<testsupport::StubPagesModel>();
    std::shared_ptr<SoundPickerController> picker = std::make_shared<SoundPickerController>();
    explicit LonePicker(int width = 1280, int height = 800) {
        for (int i = 0; i < 60; ++i) model->sounds.push_back({100 + i, "Sound " + std::to_string(i)});
        picker->dataSource = model;
        picker->view()->resize(width, height);
        picker->view()->show();
        pump();
    }
};

}  // namespace

TEST(SoundPicker, LaysItsCellsOutAtAThirdOfItsWidthInTableOrder) {
    for (int width : {1280, 1024, 768}) {
        SCOPED_TRACE(width);
        LonePicker p(width);
        p.picker->viewWillAppear(false);
        auto* grid = p.picker->collectionView();
        EXPECT_NEAR(p.picker->itemSize().width(), width / 3.3, 1e-9);
        EXPECT_EQ(p.picker->itemSize().height(), 36);
        ASSERT_EQ(grid->numberOfItems(), p.model->sounds.size());
        EXPECT_EQ(grid->columns(), 3u);
        for (size_t row = 0; row < grid->numberOfItems(); ++row) {
            EXPECT_EQ(grid->cell(row)->soundLabel()->text(), p.model->sounds[row].name);
            const QRectF f = grid->itemFrame(row);
            EXPECT_NEAR(f.width(), width / 3.3, 1e-9);
            EXPECT_EQ(f.height(), 36);
            EXPECT_GE(f.left(), 0);
            EXPECT_LE(f.right(), grid->width());
        }
        // Rows 10 apart, cells of a row side by side without touching.
        EXPECT_NEAR(grid->itemFrame(3).top() - grid->itemFrame(0).bottom(), 10, 1e-9);
        EXPECT_GE(grid->itemFrame(1).left() - grid->itemFrame(0).right(), 10);
        EXPECT_EQ(grid->itemFrame(2).top(), grid->itemFrame(0).top());
    }
    // 768 / 3.3 as the platform computes it.
    EXPECT_NEAR(768 / SoundPickerController::kWidthDivisor, 232.7, 0.05);
}

TEST(SoundPicker, OpensWithTheSelectedSoundCentredOrUnscrolledWhenItIsGone) {
    LonePicker p;
    auto* grid = p.picker->collectionView();
    struct Case {
        std::optional<int64_t> selected;
        std::optional<size_t> row;  // the row selected and centred, none: unscrolled
    };
    for (const Case& c : {Case{140, 43}, Case{100, 3}, Case{17, 0}, Case{999, std::nullopt}, Case{std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.selected.value_or(-1));
        p.picker->selectedSound.reset();
        if (c.selected) p.picker->selectedSound = PagesModel::SoundEntry{*c.selected, {}};
        p.picker->viewWillAppear(false);
        EXPECT_EQ(grid->selectedItem(), c.row);
        if (!c.row) {
            EXPECT_EQ(grid->contentOffset(), 0);
            continue;
        }
        EXPECT_TRUE(grid->cell(*c.row)->isSelected());
        EXPECT_EQ(grid->cell(*c.row)->soundLabel()->textColor(), QColor(Qt::white));
        // Centred where the content allows, else as near as it goes.
        const double centred = grid->itemFrame(*c.row).center().y() - grid->height() / 2;
        EXPECT_NEAR(grid->contentOffset(), std::clamp(centred, 0.0, grid->maximumOffset()), 1e-9);
        const QRectF shown = grid->cell(*c.row)->frame();
        EXPECT_TRUE(QRectF(0, 0, grid->width(), grid->height()).contains(shown));
    }
    EXPECT_GT(grid->maximumOffset(), 0);
}

TEST(SoundPicker, ReadsTheTableOncePerPresentationAndChoosesOnlyInsideIt) {
    LonePicker p;
    struct Chooser : SoundPickerControllerDelegate {
        std::vector<int64_t> chosen;
        void soundPicker(SoundPickerController&, const PagesModel::SoundEntry& s) override { chosen.push_back(s.id); }
    };
    auto chooser = std::make_shared<Chooser>();
    p.picker->delegate = chooser;
    p.picker->viewWillAppear(false);
    EXPECT_EQ(p.model->tableReads, 1);
    p.picker->collectionViewDidSelectItem(1);
    p.picker->collectionViewDidSelectItem(4);
    p.picker->collectionViewDidSelectItem(p.model->sounds.size());  // outside: nothing
    EXPECT_EQ(chooser->chosen, (std::vector<int64_t>{3, 101}));
    EXPECT_EQ(p.picker->selectedSound->id, 101);
    EXPECT_EQ(p.picker->collectionView()->selectedItem(), std::optional<size_t>(4));
    EXPECT_EQ(p.model->tableReads, 1);
    p.picker->viewWillAppear(false);
    EXPECT_EQ(p.model->tableReads, 2);

    // Without a data source the grid is empty and a tap chooses nothing.
    p.picker->dataSource.reset();
    p.picker->viewWillAppear(false);
    EXPECT_EQ(p.picker->collectionView()->numberOfItems(), 0u);
    p.picker->collectionViewDidSelectItem(0);
    EXPECT_EQ(chooser->chosen.size(), 2u);
}

TEST(SoundPicker, ALayerTwoChoiceLoadsIntoTheSecondLayerAndThePickerStaysUntilDone) {
    testsupport::RootOverInstrument f;
    auto& page = f.openLayers();
    page.soundButton(2)->sendActions(platform::UIControlEvent::touchUpInside);
    pump();
    auto picker = page.soundPicker(2);
    ASSERT_EQ(page.presentedViewController(), picker.get());
    // It opens on layer 2's sound.
    ASSERT_TRUE(picker->selectedSound);
    EXPECT_EQ(picker->selectedSound->id, testsupport::kSineId);
    ASSERT_TRUE(picker->collectionView()->selectedItem());
    EXPECT_EQ(picker->sounds()[*picker->collectionView()->selectedItem()].id, testsupport::kSineId);

    size_t sawRow = 0;
    while (sawRow < picker->sounds().size() && picker->sounds()[sawRow].id != testsupport::kSawId) ++sawRow;
    ASSERT_LT(sawRow, picker->sounds().size());
    // A tap on the cell, as the user makes it.
    auto* cell = picker->collectionView()->cell(sawRow);
    ASSERT_NE(cell, nullptr);
    picker->collectionViewDidSelectItem(sawRow);
    EXPECT_EQ(f.conductor->layer2LoadedSFZ()->id, testsupport::kSawId);
    EXPECT_EQ(f.conductor->layer1LoadedSFZ()->id, testsupport::kSineId);
    EXPECT_EQ(page.soundButton(2)->title, "3: Saw Pad");
    EXPECT_EQ(page.soundButton(1)->title, "17: Sine Keys");
    EXPECT_EQ(page.presentedViewController(), picker.get());
    EXPECT_TRUE(cell->isSelected());

    picker->doneButton()->sendActions(platform::UIControlEvent::touchUpInside);
    EXPECT_EQ(page.presentedViewController(), nullptr);
    // Opened again, it shows the layer's sound as it is now; layer 1's picker is its own.
    page.soundPickerOneTapped();
    pump();
    EXPECT_EQ(page.presentedViewController(), page.soundPicker(1).get());
    EXPECT_EQ(page.soundPicker(1)->selectedSound->id, testsupport::kSineId);
    page.soundPicker(1)->collectionViewDidSelectItem(sawRow);
    EXPECT_EQ(f.conductor->layer1LoadedSFZ()->id, testsupport::kSawId);
    page.soundPicker(1)->donePressed();
}

TEST(SoundPicker, IsWrittenForALook) {
    testsupport::RootOverInstrument f;
    auto& page = f.openLayers();
    f.loadDefaultPreset();
    // A sound far down the table, so the grid has scrolled to it.
    ASSERT_TRUE(f.model->setLayerSound(1, 62));
    page.soundPickerOneTapped();
    pump();
    auto picker = page.soundPicker(1);
    ASSERT_EQ(page.presentedViewController(), picker.get());
    for (auto [w, h, file] : {std::tuple{1280, 800, "pages-picker.png"}, std::tuple{1024, 640, "pages-picker-small.png"}}) {
        f.root->view()->resize(w, h);
        picker->view()->resize(w, h);
        picker->viewWillAppear(false);
        pump();
        EXPECT_TRUE(testsupport::saveScreen(*f.root->view(), file));
        auto* grid = picker->collectionView();
        const auto row = grid->selectedItem();
        ASSERT_TRUE(row);
        EXPECT_TRUE(QRectF(0, 0, grid->width(), grid->height()).contains(grid->cell(*row)->frame())) << w;
        EXPECT_TRUE(QRectF(0, 0, w, h).contains(picker->doneButton()->frame())) << w;
    }
    picker->donePressed();
}
