// The rename popup's tidying and refusal, the share sheet's completion, the DONE bar, imports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/pages/RenamePopup.h"
#include "app/pages/ShareDialog.h"
#include "platform/ui/Application.h"
#include "support/Review.h"
#include "tests/testsupport/Scratch.h"
#include "widgets/Buttons.h"

using namespace tessaly;

namespace {

// Plays the owner of the names. The return value tells the popup whether the name was taken, and
// closing the popup is the delegate's job in both callbacks; a refusal leaves it open.
class RecordingDelegate : public RenamePopupDelegate {
public:
    bool renamePopup(RenamePopupViewController& popup, const std::string& oldName, const std::string& newName) override {
        calls.push_back({oldName, newName});
        if (accept) popup.dismiss();
        return accept;
    }
    void renamePopupDidCancel(RenamePopupViewController& popup) override {
        ++cancels;
        popup.dismiss();
    }
    bool accept = false;
    std::vector<std::pair<std::string, std::string>> calls;
    int cancels = 0;
};

// A presenting controller with a visible 400 by 300 view. The view has to be shown, since Qt
// reports a child as visible only when its ancestors are. The root is built by its member
// initializer, which runs before the constructor body uses it.
struct Screen {
    Screen() {
        root->view()->resize(400, 300);
        root->view()->show();
    }
    std::shared_ptr<platform::UIViewController> root = std::make_shared<platform::UIViewController>();
};

}  // namespace

TEST(RenamePopup, SendsTheTrimmedNamesAndShowsTheRefusal) {
    Screen screen;
    auto delegate = std::make_shared<RecordingDelegate>();
    // The name carries spaces and a line break on purpose: the field shows it untouched, while the
    // old name reaches the delegate as "Warm Pad".
    auto popup = presentRenamePopup("Rename Preset:", "  Warm Pad \n", delegate, *screen.root);
    ASSERT_NE(popup, nullptr);
    platform::MainQueue::pump();
    EXPECT_EQ(popup->titleLabel()->text(), "Rename Preset:");
    EXPECT_EQ(popup->nameTextField()->text().toStdString(), "  Warm Pad \n");

    // Pairs of typed text and the name the delegate should receive. Blank and unchanged names are
    // passed on as well, so the decision to refuse them lies with the delegate and not with the
    // popup.
    const std::vector<std::pair<std::string, std::string>> typed{
        {"   ", ""}, {"", ""}, {"\tBright Keys \n", "Bright Keys"}, {"Warm Pad", "Warm Pad"}};
    for (const auto& [text, sent] : typed) {
        popup->nameTextField()->setText(QString::fromStdString(text));
        popup->saveButtonPressed();
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(delegate->calls.empty());
        EXPECT_EQ(delegate->calls.back(), (std::pair<std::string, std::string>{"Warm Pad", sent})) << text;
    }
    platform::MainQueue::pump();
    EXPECT_TRUE(popup->errorLabel()->isVisible());
    EXPECT_EQ(popup->errorLabel()->text(), "Please use a new name");
    EXPECT_EQ(screen.root->presentedViewController(), popup.get());
    EXPECT_EQ(popup->nameTextField()->text().toStdString(), "Warm Pad");
    {
        QImage shot(screen.root->view()->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::black);
        screen.root->view()->render(&shot);
        // QImage::save does not create directories, so the folder has to exist first.
        QDir().mkpath(TESSALY_SCREENS_DIR);
        shot.save(QString(TESSALY_SCREENS_DIR) + "/rename-popup.png");
    }

    // Return closes the keyboard and saves nothing.
    const size_t calls = delegate->calls.size();
    popup->nameTextField()->setFocus();
    // A real key event, so the field's own handling of Return is exercised. It should give up the
    // focus without adding a call to the delegate.
    QTest::keyClick(popup->nameTextField(), Qt::Key_Return);
    EXPECT_EQ(delegate->calls.size(), calls);
    EXPECT_FALSE(popup->nameTextField()->hasFocus());

    // From here the delegate accepts and dismisses the popup inside the callback, so the root
    // presents nothing as soon as saveButtonPressed returns, with no pump between.
    delegate->accept = true;
    popup->nameTextField()->setText("New Name");
    popup->saveButtonPressed();
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
}

// Without a delegate nobody can accept a name or close the popup: cancel leaves it on screen, and
// save shows the same message as a refusal.
TEST(RenamePopup, WithoutADelegateSaveIsRefusedAndCancelStays) {
    Screen screen;
    auto popup = presentRenamePopup("Rename Bank:", "Bank", {}, *screen.root);
    ASSERT_NE(popup, nullptr);
    popup->cancelButtonPressed();
    EXPECT_EQ(screen.root->presentedViewController(), popup.get());
    popup->saveButtonPressed();
    platform::MainQueue::pump();
    EXPECT_EQ(popup->errorLabel()->text(), "Please use a new name");

    // With a delegate, cancel is the delegate's to handle.
    auto delegate = std::make_shared<RecordingDelegate>();
    popup->delegate = delegate;
    // Sent through the button, not by calling the method as above, so the button's wiring is
    // tested too.
    popup->cancelButton()->sendActions(platform::UIControlEvent::touchUpInside);
    EXPECT_EQ(delegate->cancels, 1);
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
}

// The prompt is a static member shared by all rename popups, and presenting one is enough to
// count. The count is read back from the store, so the test sees what was saved.
TEST(RenamePopup, EachAppearanceCountsItsPlacementWithTheReviewPromptTheApplicationGave) {
    testsupport::ScratchDir scratch;
    auto review = std::make_shared<support::QlReview>();
    auto store = std::make_shared<support::StateStore>(scratch.path("review.json"));
    review->setStore(store);
    std::vector<std::string> events;
    // The sink keeps a reference to the local events vector, so the review object must not report
    // anything after this test has ended.
    review->setEventSink([&](const std::string& name, const auto&) { events.push_back(name); });
    auto config = support::applicationReviewConfiguration(std::nullopt);
    config.activePlacements = {"rename_popup"};
    config.leaveReviewMultiple = 0;  // count only: never the popup
    config.ratingMultiple = 0;
    review->initialize(config);
    Screen screen;
    // The plug-in gives no prompt: nothing is asked.
    RenamePopupViewController::reviewPrompt = nullptr;
    auto popup = presentRenamePopup("Rename Bank:", "Bank", {}, *screen.root);
    ASSERT_NE(popup, nullptr);
    popup->dismiss();
    // The store holds no value for the key, which differs from a stored 0: without a prompt the
    // counter is not even created.
    EXPECT_FALSE(store->integer(support::QlReview::reviewKey));
    RenamePopupViewController::reviewPrompt = review;
    // The counter reads 1 and then 2. Title and name differ from the first popup, yet the
    // appearances share one count.
    for (int shown = 1; shown <= 2; ++shown) {
        popup = presentRenamePopup("Save Preset", "Pad", {}, *screen.root);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(store->integer(support::QlReview::reviewKey), shown);
        popup->dismiss();
    }
    platform::MainQueue::pump();
    // Cleared because the static would otherwise carry this test's review object into later
    // popups.
    RenamePopupViewController::reviewPrompt = nullptr;
    // One event for each of the two counted appearances; the popup shown without a prompt adds
    // none.
    EXPECT_EQ(std::count(events.begin(), events.end(), "ce_review_counter_not_multiple"), 2);
}

// The completion means that the sheet is finished, not that a copy was made. It receives the
// shared file's own path exactly once in all four cases, even when the copy went elsewhere.
TEST(ShareDialog, TheCompletionRunsWithTheSameLocationOnCancelSuccessAndFailure) {
    testsupport::ScratchDir dir;
    const std::string file = dir.path("Bank.tybank");
    std::ofstream(file) << "bank";
    const std::string copy = dir.path("Copy.tybank");
    struct Case {
        const char* name;
        std::optional<std::string> chosen;
        bool pressSave;
        bool copied;
    };
    // In the last row the chosen target is the shared file itself, so no Copy.tybank appears and
    // the save must not damage its own source.
    const Case cases[] = {
        {"cancel button", std::nullopt, false, false},
        {"dialog cancelled", std::nullopt, true, false},
        {"saved", copy, true, true},
        {"onto itself", file, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        // Removes the copy left by an earlier case, so that the existence check speaks for this
        // one alone.
        std::filesystem::remove(copy);
        // The hook stands in for the system dialog. It captures the loop's case by reference, so
        // it is set anew on each pass and cleared after the loop.
        FileDialogs::chooseSaveLocation = [&](const std::string& suggested) {
            EXPECT_EQ(suggested, "Bank.tybank");
            return c.chosen;
        };
        std::vector<std::string> done;
        std::shared_ptr<ShareSheetController> sheet;
        {
            ShareDialog dialog(platform::URL::fileURLWithPath(file), [&](const platform::URL& u) { done.push_back(u.path()); },
                               screen.root);
            sheet = dialog.showShareDialog();
        }  // the dialog goes at once; the sheet carries on
        ASSERT_NE(sheet, nullptr);
        (c.pressSave ? sheet->saveButton() : sheet->cancelButton())->sendActions(platform::UIControlEvent::touchUpInside);
        EXPECT_EQ(done, (std::vector<std::string>{file}));
        EXPECT_EQ(std::filesystem::exists(copy), c.copied);
        EXPECT_EQ(screen.root->presentedViewController(), nullptr);
        // Reading the source back catches a copy onto itself that empties the file by opening it
        // for writing first.
        std::ifstream in(file);
        std::string content;
        in >> content;
        EXPECT_EQ(content, "bank");
    }
    FileDialogs::chooseSaveLocation = nullptr;
}

TEST(ShareDialog, OnATabletTheSheetPointsAtTheMiddleWithNoArrow) {
    Screen screen;
    // The file does not exist and the completion is empty. The sheet is still presented, and
    // cancelling it has to cope with having no completion to call.
    ShareDialog dialog(platform::URL::fileURLWithPath("/nonexistent/x.tybank"), {}, screen.root);
    dialog.asPopover = true;
    auto sheet = dialog.showShareDialog();
    ASSERT_NE(sheet, nullptr);
    auto& pop = sheet->popoverPresentationController();
    EXPECT_EQ(pop.sourceView, screen.root->view());
    // Half of the 400 by 300 view is (200, 150). The rectangle has no size, so the anchor is a
    // single point.
    EXPECT_EQ(pop.sourceRect, QRectF(QPointF(200, 150), QSizeF(0, 0)));
    EXPECT_EQ(pop.permittedArrowDirections, 0);
    sheet->cancel();
}

// A refused file still reaches the callback, with an error and no path to read, whereas a
// cancelled dialog does not call it at all. The return value says only that something was picked:
// true for the oversized file, false for the cancel.
TEST(ImportFile, OnlyRegularFilesOfTheKindWithinTheCapReachTheReaderAsAPrivateCopy) {
    testsupport::ScratchDir dir;
    // The upper-case ending has to match the kind "typreset", so the comparison ignores case.
    std::ofstream(dir.path("Good.TYPRESET")) << "preset";
    // 2000 bytes against the cap of 1000 passed below.
    std::ofstream(dir.path("big.typreset")) << std::string(2000, 'x');
    std::ofstream(dir.path("notes.txt")) << "x";
    // A directory with the right ending, so the name alone must not be enough.
    std::filesystem::create_directory(dir.path("folder.typreset"));
    struct Case {
        std::optional<std::string> picked;
        bool called;
        bool ok;
    };
    const Case cases[] = {
        {dir.path("Good.TYPRESET"), true, true}, {dir.path("big.typreset"), true, false},
        {dir.path("notes.txt"), true, false},    {dir.path("folder.typreset"), true, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picked.value_or("cancelled"));
        FileDialogs::chooseImport = [&](const std::vector<std::string>&) { return c.picked; };
        bool called = false;
        std::string copyPath;
        const bool picked = importFile({"typreset"}, 1000, [&](const ImportResult& r) {
            called = true;
            EXPECT_EQ(r.error.empty(), c.ok) << r.error;
            // The copy has to be read here, inside the callback, because it is gone once
            // importFile has returned.
            if (r.path) {
                copyPath = *r.path;
                EXPECT_NE(copyPath, *c.picked);
                std::ifstream in(copyPath);
                std::string content;
                in >> content;
                EXPECT_EQ(content, "preset");
            }
        });
        EXPECT_EQ(picked, c.picked.has_value());
        EXPECT_EQ(called, c.called);
        if (!copyPath.empty()) {
            EXPECT_FALSE(std::filesystem::exists(copyPath));
        }
    }
    // The cleanup removes the copy and must leave the picked file in place.
    EXPECT_TRUE(std::filesystem::exists(dir.path("Good.TYPRESET")));
    FileDialogs::chooseImport = nullptr;
}

namespace {

class EndingDelegate : public UITextViewDidEndEditing {
public:
    void textViewDidEndEditing(TextViewWithDoneButton&) override { ++ended; }
    int ended = 0;
};
// A delegate without the end-editing method. The text view must find out at run time whether its
// delegate answers, and do nothing when it does not.
class SilentDelegate : public UITextViewDelegate {};

}  // namespace

TEST(TextViewWithDoneButton, DoneEndsEditingOnlyThroughADelegateThatAnswers) {
    TextViewWithDoneButton text;
    text.resize(300, 200);
    ASSERT_NE(text.inputAccessoryView(), nullptr);
    EXPECT_EQ(text.inputAccessoryView()->height(), 44);
    EXPECT_EQ(text.doneButton()->title, "DONE");
    text.tapDone();  // no delegate: nothing
    auto silent = std::make_shared<SilentDelegate>();
    text.delegate = silent;
    text.doneButton()->sendActions(platform::UIControlEvent::touchUpInside);
    auto ending = std::make_shared<EndingDelegate>();
    text.delegate = ending;
    text.doneButton()->sendActions(platform::UIControlEvent::touchUpInside);
    // Exactly one: the taps without a delegate and with the silent one are dropped, not kept for a
    // delegate set later.
    EXPECT_EQ(ending->ended, 1);
}
