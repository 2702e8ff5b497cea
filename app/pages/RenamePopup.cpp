/*
 * Builds and runs a small modal box for typing a name. presentRenamePopup gets the controller from
 * the registry, fills it and presents it; loadView lays out the widgets and points the buttons at
 * the controller. On Save, both names go trimmed to the weakly held delegate, whose true ends the
 * matter and whose false brings up the error label. Changes to the labels and the field go through
 * the main queue, each behind a guard on the view. The review prompt, when one is set, is asked
 * from the presentation's completion.
 */
#include "app/pages/RenamePopup.h"

#include <QLineEdit>
#include <QPointer>

#include "app/pages/Shell.h"
#include "platform/ui/Application.h"
#include "support/Review.h"
#include "support/ui/ReviewPopups.h"
#include "widgets/Buttons.h"

namespace tessaly {

namespace {

// The popup is made like any other page: by storyboard and identifier.
const bool kRenamePopupRegistered = [] {
    // This runs during static initialization, so the registry can make the popup without any
    // set-up call.
    StoryboardRegistry::shared().registerController(RenamePopupViewController::kStoryboard,
                                                    RenamePopupViewController::kIdentifier,
                                                    [] { return std::make_shared<RenamePopupViewController>(); });
    return true;
}();

// The popup's root: keeps the box in the middle whatever size the presenter gives it.
class RenamePopupRootView : public platform::UIView {
public:
    using platform::UIView::UIView;
    platform::UIView* box = nullptr;
    // The offsets are halved and cut to whole pixels: a 280 by 170 box in a 320 by 200 root goes
    // to (20, 15). The test on box covers a layout that comes before loadView has set it.
    void layoutSubviews() override {
        if (box) box->move(int((width() - box->width()) / 2), int((height() - box->height()) / 2));
    }
};

}  // namespace

std::string trimmedName(const std::string& text) {
    // Unicode white space too (no-break spaces, line and paragraph separators).
    return QString::fromStdString(text).trimmed().toStdString();
}

RenamePopupViewController::RenamePopupViewController() {
    (void)kRenamePopupRegistered;
    preferredContentSize = QSizeF(320, 200);
}

RenamePopupViewController::~RenamePopupViewController() = default;

void RenamePopupViewController::loadView() {
    auto* root = new RenamePopupRootView(QRectF(0, 0, preferredContentSize.width(), preferredContentSize.height()));
    // With the preferred size of 320 by 200 the box starts at (20, 15), the same place the root's
    // layout gives it.
    const double w = 280, h = 170;
    popupView_ = new platform::UIView(QRectF((root->width() - w) / 2, (root->height() - h) / 2, w, h));
    popupView_->setBackgroundColor(QColor(17, 17, 17));
    popupView_->layer()->borderColor = QColor(34, 34, 34);
    popupView_->layer()->borderWidth = 2;
    popupView_->layer()->cornerRadius = 6;
    root->addSubview(popupView_);
    root->box = popupView_;

    titleLabel_ = new platform::UILabel(QRectF(14, 10, w - 28, 26));
    titleLabel_->setFont(platform::systemFont(16, true), 16);
    popupView_->addSubview(titleLabel_);

    nameTextField_ = new QLineEdit(popupView_);
    nameTextField_->setGeometry(14, 42, int(w - 28), 32);
    nameTextField_->setStyleSheet("QLineEdit { background: #222; color: white; border: 1px solid #444; border-radius: 4px; padding: 0 6px; }");
    QObject::connect(nameTextField_, &QLineEdit::returnPressed, [this] { textFieldShouldReturn(); });

    errorLabel_ = new platform::UILabel(QRectF(14, 80, w - 28, 22));
    errorLabel_->setFont(platform::systemFont(13), 13);
    errorLabel_->setTextColor(platform::SystemColor::red());
    errorLabel_->hide();
    popupView_->addSubview(errorLabel_);

    // Each button is (280 - 40) / 2 = 120 wide. Cancel spans 14 to 134 and Save 146 to 266, which
    // leaves a gap of 12 and a margin of 14 on both sides.
    cancelButton_ = new faro::RoundedUIButton(QRectF(14, h - 50, (w - 40) / 2, 36));
    cancelButton_->title = "Cancel";
    cancelButton_->addTarget(platform::UIControlEvent::touchUpInside, [this] { cancelButtonPressed(); });
    popupView_->addSubview(cancelButton_);
    saveButton_ = new faro::RoundedUIButton(QRectF(26 + (w - 40) / 2, h - 50, (w - 40) / 2, 36));
    saveButton_->title = "Save";
    saveButton_->addTarget(platform::UIControlEvent::touchUpInside, [this] { saveButtonPressed(); });
    popupView_->addSubview(saveButton_);
    setView(root);
}

void RenamePopupViewController::setTitleLabelText(std::string text) {
    titleLabelText_ = std::move(text);
    // QPointer turns null when the view is destroyed, so the queued block tests it before it reads
    // any member through this.
    QPointer<platform::UIView> guard(view());
    platform::MainQueue::async([this, guard, text = titleLabelText_] {
        if (guard && titleLabel_) titleLabel_->setText(text);
    });
}

void RenamePopupViewController::setOldName(std::string name) {
    oldName_ = std::move(name);
    QPointer<platform::UIView> guard(view());
    platform::MainQueue::async([this, guard, name = oldName_] {
        if (guard && nameTextField_) nameTextField_->setText(QString::fromStdString(name));
    });
}

// Calling view() first makes sure the text field exists. The old reason is cleared before the
// delegate is asked, so whatever setRefusalReason stores during the call belongs to this attempt.
// Trimming both names lets the delegate compare them directly: "Lead " typed over "Lead" counts as
// the same name. An expired delegate ends like a refusal.
void RenamePopupViewController::saveButtonPressed() {
    view();
    const std::string oldTrimmed = trimmedName(oldName_);
    const std::string newTrimmed = trimmedName(nameTextField_->text().toStdString());
    refusalReason_.clear();
    if (auto d = delegate.lock())
        if (d->renamePopup(*this, oldTrimmed, newTrimmed)) return;
    QPointer<platform::UIView> guard(view());
    // The text is chosen now and copied into the block, so a later save that clears refusalReason_
    // cannot change this message.
    platform::MainQueue::async([this, guard, text = refusalReason_.empty() ? std::string(kRefusal) : refusalReason_] {
        if (!guard) return;
        errorLabel_->setText(text);
        errorLabel_->show();
    });
}

void RenamePopupViewController::cancelButtonPressed() {
    if (auto d = delegate.lock()) d->renamePopupDidCancel(*this);
}

void RenamePopupViewController::textFieldShouldReturn() {
    if (nameTextField_) nameTextField_->clearFocus();
}

std::shared_ptr<RenamePopupViewController> presentRenamePopup(const std::string& title, const std::string& oldName,
                                                              std::weak_ptr<RenamePopupDelegate> delegate,
                                                              platform::UIViewController& from) {
    auto popup = StoryboardRegistry::shared().instantiate<RenamePopupViewController>(
        RenamePopupViewController::kStoryboard, RenamePopupViewController::kIdentifier);
    if (!popup) return nullptr;
    popup->setTitleLabelText(title);
    popup->setOldName(oldName);
    popup->delegate = std::move(delegate);
    // The completion holds the popup weakly, so it does not keep a dismissed popup alive; if the
    // popup is gone by then, no review is asked.
    std::weak_ptr<RenamePopupViewController> shown = popup;
    const bool presented = presentModal(from, popup, ModalStyle::overCurrentContext, [shown] {
        auto appeared = shown.lock();
        if (auto review = RenamePopupViewController::reviewPrompt; review && appeared)
            review->show(RenamePopupViewController::kReviewPlacement,
                         std::make_shared<support::ViewControllerReviewPresenter>(appeared));
    });
    // A popup that could not be presented is dropped here, so a non-null result means it was
    // presented.
    if (!presented) return nullptr;
    return popup;
}

}  // namespace tessaly
