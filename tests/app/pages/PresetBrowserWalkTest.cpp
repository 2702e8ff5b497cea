// The preset browser driven as a user drives it, reopened from disk afterwards, and the page
// written out for a look. (The application and the plug-in on one store folder:
// tests/extension/ui/SharedPresetStoreTest.cpp.)
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "tests/app/pages/PresetBrowserSupport.h"
#include "widgets/Buttons.h"

using namespace testsupport;

namespace {

// Types a name into the open popup and presses its Save button.
void typeIntoPopup(AudioUnitViewController& root, platform::UIViewController& from, const std::string& name) {
    (void)root;
    // Queued work runs first, so a popup whose presenting was posted is up before it is looked
    // for.
    pumpQueueAndEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(from.presentedViewController());
    // An ASSERT leaves this helper only; the test that called it carries on with its next line.
    ASSERT_NE(popup, nullptr);
    // keyClicks inserts at the cursor, so without the clear an old name would be mixed into the
    // typed one.
    popup->nameTextField()->clear();
    QTest::keyClicks(popup->nameTextField(), QString::fromStdString(name));
    QTest::mouseClick(popup->saveButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    EXPECT_EQ(from.presentedViewController(), nullptr) << "popup still open after saving " << name;
}

// Null when the row's cell is of another class. The callers use the result unchecked, so ask only
// for rows the list holds.
PresetCell* presetCell(Browser& b, int row) {
    return dynamic_cast<PresetCell*>(b.page().presetsTableView()->cellForRow(row));
}

// Where a row of the list lies, in the coordinates of one of its views.
QPoint rowCentreIn(UITableView& table, int row, QWidget* in) {
    // Goes from the cell up to the table, then down into the other view, which must itself lie
    // inside the table for mapFrom to work. The result may fall outside that view: from a grip in
    // row 2, row 0 has a negative y.
    auto* cell = table.cellForRow(row);
    return in->mapFrom(&table, cell->mapTo(&table, QPoint(cell->width() / 2, cell->height() / 2)));
}

QImage grabRoot(Browser& b) {
    auto* view = b.root->view();
    // A new QImage holds undefined pixels, hence the transparent fill before the view is drawn
    // over it.
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->render(&image);
    return image;
}

// One flag per row, in list order, so it lines up with presetNames(). It reads what the cells
// show, not what the store holds.
std::vector<bool> favouriteStars(Browser& b) {
    std::vector<bool> out;
    for (int i = 0; i < b.page().presetsTableView()->numberOfRows(); ++i) out.push_back(presetCell(b, i)->isFavorite);
    return out;
}

}  // namespace

TEST(PresetBrowserWalk, AUsersEditsSurviveClosingAndReopening) {
    // Held by pointer so that the whole browser can be destroyed midway and a second one opened on
    // the same files.
    auto b = std::make_unique<Browser>();
    b->open();
    // A bank of one's own.
    QTest::mouseClick(b->page().newBankButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    ASSERT_TRUE(b->page().selectedCollection);
    ASSERT_EQ(b->page().selectedCollection->name(), "New Bank");

    // Three sounds saved from the header into it.
    auto* mix = b->unit->synthConductor()->parameterTree()->allParameters().front().get();
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        // Each pass asks for half the current value, so a start of 0.8 gives 0.4, 0.2 and 0.1 and
        // the three presets differ in sound as well as in name.
        mix->setValue(mix->value() * 0.5f);
        b->root->headerPanel()->saveButtonPressed();
        typeIntoPopup(*b->root, *b->root, name);
    }
    b->showBrowser();
    EXPECT_EQ(b->page().selectedCollection->name(), "New Bank");
    ASSERT_EQ(b->presetNames(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    // Reorder: drag Gamma's grip onto the first row.
    QTest::mouseClick(b->page().reorderButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    auto& list = *b->page().presetsTableView();
    // Row 2 is Gamma by the order just checked. The grip is asked for only once reorder mode is
    // on.
    auto* grip = presetCell(*b, 2)->reorderControlImageView();
    ASSERT_NE(grip, nullptr);
    const QPoint start(grip->width() / 2, grip->height() / 2);
    QTest::mousePress(grip, Qt::LeftButton, {}, start);
    // The release goes to the grip that took the press, with the target given in the grip's own
    // coordinates. No move event comes between, so the drop must be worked out from the release
    // point alone.
    QTest::mouseRelease(grip, Qt::LeftButton, {}, rowCentreIn(list, 0, grip));
    pumpQueueAndEvents();
    EXPECT_EQ(b->presetNames(), (std::vector<std::string>{"Gamma", "Alpha", "Beta"}));
    QTest::mouseClick(b->page().reorderButton(), Qt::LeftButton);
    pumpQueueAndEvents();

    // Favourite Alpha with its star.
    QTest::mouseClick(presetCell(*b, 1)->favoriteButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    // After the drag Alpha sits in row 1, between Gamma and Beta.
    EXPECT_EQ(favouriteStars(*b), (std::vector<bool>{false, true, false}));

    // Rename Beta: select its row, then its rename button.
    QTest::mouseClick(presetCell(*b, 2), Qt::LeftButton, {}, QPoint(20, 10));
    pumpQueueAndEvents();
    // Selecting a row also loads its preset.
    EXPECT_EQ(b->loadedName(), "Beta");
    ASSERT_TRUE(presetCell(*b, 2)->cellSelected());
    QTest::mouseClick(presetCell(*b, 2)->renameButton(), Qt::LeftButton);
    // Here the page presents the popup, whereas saves from the header are presented by the root;
    // passing the wrong one would find no popup.
    typeIntoPopup(*b->root, b->page(), "Beta Two");
    EXPECT_EQ(b->presetNames(), (std::vector<std::string>{"Gamma", "Alpha", "Beta Two"}));

    // Delete Gamma in reorder mode.
    QTest::mouseClick(b->page().reorderButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    ASSERT_NE(presetCell(*b, 0)->deleteControl(), nullptr);
    QTest::mouseClick(presetCell(*b, 0)->deleteControl(), Qt::LeftButton);
    pumpQueueAndEvents();
    // Deleting takes two clicks: the minus opens a confirmation in the row, and the list keeps its
    // three names until that is clicked too.
    EXPECT_EQ(b->presetNames().size(), 3u) << "the minus only asks";
    ASSERT_TRUE(presetCell(*b, 0)->isShowingDeleteConfirmation());
    QTest::mouseClick(presetCell(*b, 0)->deleteConfirmationButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    QTest::mouseClick(b->page().reorderButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    EXPECT_EQ(b->presetNames(), (std::vector<std::string>{"Alpha", "Beta Two"}));
    // Taken before closing, to compare with what the second browser reads from disk.
    const auto banks = b->collectionNames();

    // Quit: everything goes; the files stay.
    auto files = std::move(b->own);
    // The files' owner was moved out first, otherwise this reset would take it along. The first
    // browser is gone before the second opens, and files, declared earlier, outlives the one that
    // borrows it.
    b.reset();
    Browser again({}, files.get());
    again.open();
    EXPECT_EQ(again.collectionNames(), banks);
    again.tapCollection("New Bank");
    EXPECT_EQ(again.presetNames(), (std::vector<std::string>{"Alpha", "Beta Two"}));
    // With Gamma deleted Alpha has moved up to row 0, and its star with it.
    EXPECT_EQ(favouriteStars(again), (std::vector<bool>{true, false}));
    again.tapCollection("Favorites");
    EXPECT_EQ(again.presetNames(), (std::vector<std::string>{"Alpha"}));
}

TEST(PresetBrowserScreens, WritesThePresetsPageForALook) {
    Browser b;
    b.open();
    // These banks are made directly in the store, so the browser is shown afterwards to list them.
    for (const char* name : {"Pads", "Leads", "Film Textures"}) b.store().createNewBank(name)->save();
    b.showBrowser();
    b.page().presetsTableView()->tapRow(1);
    pumpQueueAndEvents();
    QTest::mouseClick(presetCell(b, 0)->favoriteButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    b.page().descriptionTextView()->setPlainText("A warm pad with slow attack and a long tail.");
    QDir().mkpath(TESSALY_SCREENS_DIR);
    for (auto [scale, file] : {std::pair{1.0, "pages-presets.png"}, std::pair{2.0, "pages-presets@2x.png"}}) {
        auto* view = b.root->view();
        QImage image(view->size() * scale, QImage::Format_ARGB32_Premultiplied);
        // Set before rendering, so the view draws in its own units and still fills the larger
        // image: 1280 by 800 at scale 2 becomes 2560 by 1600 pixels.
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        view->render(&image);
        EXPECT_TRUE(image.save(QString(TESSALY_SCREENS_DIR) + "/" + file));
    }
    // Reorder mode: delete controls and grips, no row buttons.
    b.page().reorderButtonTapped();
    pumpQueueAndEvents();
    // The confirmation is left unanswered so that the picture shows it open.
    QTest::mouseClick(presetCell(b, 2)->deleteControl(), Qt::LeftButton);
    pumpQueueAndEvents();
    EXPECT_TRUE(grabRoot(b).save(QString(TESSALY_SCREENS_DIR) + "/pages-presets-reorder.png"));
    // The smallest window still holds every list and button.
    b.page().reorderButtonTapped();
    // Reorder mode is left first, so the small window is checked with the normal rows.
    b.root->view()->resize(1024, 640);
    pumpQueueAndEvents();
    EXPECT_TRUE(grabRoot(b).save(QString(TESSALY_SCREENS_DIR) + "/pages-presets-small.png"));
    for (QWidget* w : std::vector<QWidget*>{b.page().collectionsTableView(), b.page().presetsTableView(),
                                            b.page().descriptionTextView(), b.page().newInitButton(),
                                            b.page().newBankButton(), b.page().importButton(), b.page().reorderButton()}) {
        // Brought into the root view's coordinates, since each widget's own position is relative
        // to its parent. The whole rectangle must fit: x 900 with width 124 passes, width 125 does
        // not.
        const QRect r(w->mapTo(b.root->view(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(QRect(0, 0, 1024, 640).contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }
    // Every row's name fits its list.
    for (auto* table : {b.page().collectionsTableView(), b.page().presetsTableView()})
        for (int row = 0; row < table->numberOfRows(); ++row) {
            auto* cell = table->cellForRow(row);
            // The cell's right edge in the table's coordinates; ending exactly at the table's
            // width is allowed.
            EXPECT_LE(cell->mapTo(table, QPoint(cell->width(), 0)).x(), table->width());
        }
    // A save the store could not write: the popup stays, with the reason over it.
    b.root->view()->resize(1280, 800);
    b.root->showSavePopup("New Preset");
    pumpQueueAndEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(b.root->presentedViewController());
    ASSERT_NE(popup, nullptr);
    {
        // Writes fail within this block only. The queue is pumped inside it, so work posted by the
        // save meets the same failure.
        FailingWrites full;
        EXPECT_FALSE(b.root->renamePopup(*popup, "New Preset", "Lost Sound"));
        pumpQueueAndEvents();
    }
    EXPECT_TRUE(grabRoot(b).save(QString(TESSALY_SCREENS_DIR) + "/pages-presets-save-refused.png"));
}
