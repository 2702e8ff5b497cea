#pragma once
// The review popup screens over the review prompt's view model: the full-screen and the standard
// form, the store page opener and the presenter the prompt calls from a screen.
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui/View.h"
#include "support/Review.h"
#include "support/ui/Alerts.h"
#include "support/ui/ViewStyling.h"

namespace support {

// Opens web addresses with the desktop's handler.
class DesktopURLOpener : public URLOpener {
public:
    bool canOpen(const std::string& url) override;
    void open(const std::string& url) override;
};

// The built-in English texts of the popup, used while no other string table has them.
const std::map<std::string, std::string>& reviewPopupStringTable();

class FSReviewPopupViewController : public LoadableViewController, public ReviewPopupView {
public:
    // Loads the layout named `layoutName` ("FSReviewPopupViewController" or
    // "ReviewPopupViewController"); the view model gets this popup, the trigger and the action.
    static std::shared_ptr<FSReviewPopupViewController> make(std::string trigger, std::function<void()> didDismiss,
                                                             std::shared_ptr<URLOpener> opener = nullptr,
                                                             std::string layoutName = "FSReviewPopupViewController",
                                                             std::shared_ptr<QlReview> review = QlReview::shared());

    // Outlets, filled by the layout; each may be missing.
    std::shared_ptr<NSLayoutConstraint> topImageHeightProportion;
    QPointer<platform::UIButton> noThanksTopButton;
    std::shared_ptr<NSLayoutConstraint> noThanksBottomButtonHeight;
    QPointer<platform::UIView> popupView;
    QPointer<platform::UIImageView> logoImageView;
    QPointer<platform::UILabel> titleLabel;
    QPointer<platform::UILabel> descriptionLabel;
    QPointer<platform::UIButton> leaveReviewButton;
    QPointer<platform::UIButton> dismissButton;
    std::shared_ptr<ReviewPopupModel> model;

    std::string layoutName() const override { return layoutName_; }
    void viewDidLoad() override;
    void leaveReviewTapped();
    void dismissTapped();

    // ReviewPopupView
    void animateBackgroundClear(std::function<void()> done) override;
    void dismiss(std::function<void()> done) override;

    // From the layout's root view.
    void viewDidAppear();
    void viewDidDisappear();

protected:
    FSReviewPopupViewController(std::string layoutName, std::shared_ptr<QlReview> review);

private:
    std::string layoutName_;
    std::shared_ptr<QlReview> review_;
    bool appeared_ = false;
};

// The same popup in the standard layout.
class ReviewPopupViewController : public FSReviewPopupViewController {
public:
    static std::shared_ptr<ReviewPopupViewController> make(std::string trigger, std::function<void()> didDismiss,
                                                           std::shared_ptr<URLOpener> opener = nullptr,
                                                           std::shared_ptr<QlReview> review = QlReview::shared());

private:
    using FSReviewPopupViewController::FSReviewPopupViewController;
};

// Presents the popup the prompt asks for over a screen, covering it (cross-dissolve is instant here).
class ViewControllerReviewPresenter : public ReviewPresenter {
public:
    explicit ViewControllerReviewPresenter(std::weak_ptr<platform::UIViewController> from,
                                           std::shared_ptr<URLOpener> opener = nullptr);
    void presentReviewPopup(const ReviewPopupRequest& request) override;

private:
    std::weak_ptr<platform::UIViewController> from_;
    std::shared_ptr<URLOpener> opener_;
};

}  // namespace support
