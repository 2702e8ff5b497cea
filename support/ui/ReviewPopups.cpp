/*
 * Builds the review popup in two forms, a centred card and a full-screen page, and presents it
 * over a given controller. Each make function registers the layouts, creates the controller and
 * its model, and then asks for the view. The layout creates the parts, and viewDidLoad fills them
 * from the review configuration. Taps and the root view's show and hide events go to the
 * controller through weak pointers, and from there to the model. Frames are computed by hand in
 * the root view's layout function, which reads the logo share and the bottom button's height from
 * two constraints.
 */
#include "support/ui/ReviewPopups.h"

#include <QDesktopServices>
#include <QPainter>
#include <QUrl>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/ui/Application.h"
#include "support/Text.h"

namespace support {

using platform::UIButton;
using platform::UIImageView;
using platform::UIView;
using platform::UIViewController;

bool DesktopURLOpener::canOpen(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    return address.isValid() && (address.scheme() == "https" || address.scheme() == "http") && !address.host().isEmpty();
}

void DesktopURLOpener::open(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

const std::map<std::string, std::string>& reviewPopupStringTable() {
    static const std::map<std::string, std::string> table{
        {"leave_review_title", "Enjoying %@?"},
        {"leave_review_description",
         "A short review helps other musicians find the app and tells us what to build next. It only takes a moment."},
        {"leave_a_review", "Leave a review"},
        {"no_thanks", "No, thanks"},
    };
    return table;
}

namespace {

QColor qColour(const std::optional<Colour>& colour, QColor fallback) {
    return colour ? QColor::fromRgbF(float(colour->red), float(colour->green), float(colour->blue), float(colour->alpha))
                  : fallback;
}

// A name that cannot be resolved falls back to the system font. The bold flag counts for that
// fallback alone; a named font is used as it comes.
QFont namedFont(const std::optional<std::string>& name, double size, bool bold) {
    if (name)
        if (auto font = platform::fontNamed(*name, size)) return *font;
    return platform::systemFont(size, bold);
}

// The root view of a popup layout: lays out through a function and reports appearing and disappearing.
class PopupRootView : public UIView {
public:
    using UIView::UIView;
    std::function<void(PopupRootView&)> layout;
    std::function<void()> appeared, disappeared;
    void layoutSubviews() override {
        if (layout) layout(*this);
    }

protected:
    // Qt can show and hide a widget repeatedly, so the controller filters these reports with its
    // appeared_ flag.
    void showEvent(QShowEvent* e) override {
        UIView::showEvent(e);
        if (appeared) appeared();
    }
    void hideEvent(QHideEvent* e) override {
        UIView::hideEvent(e);
        if (disappeared) disappeared();
    }
};

// The top no-thanks button: a cross in the tint colour.
class CloseButton : public UIButton {
public:
    using UIButton::UIButton;
    void draw(QPainter& painter, const QRectF&) override {
        // The inset of 9 leaves a cross of 14 x 14 in the card's 32-point button and 18 x 18 in
        // the full-screen form's 36-point one.
        const QRectF r = bounds().adjusted(9, 9, -9, -9);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tintColor(), 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(r.topLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomLeft());
    }
};

using A = LayoutAttribute;

// The controller must already be owned by a shared_ptr, otherwise shared_from_this throws. That is
// why the view is requested in make and not in the constructor.
std::weak_ptr<FSReviewPopupViewController> weakPopup(FSReviewPopupViewController& c) {
    return std::static_pointer_cast<FSReviewPopupViewController>(c.shared_from_this());
}

// A wrapping label is measured at the given width; another label is taken as one line, so a font
// size of 20 gives 28.
double labelHeight(platform::UILabel* label, double width) {
    if (auto* multiline = dynamic_cast<MultilineLabel*>(label)) return multiline->heightForWidth(width);
    return std::ceil(label->fontSize() * 1.4);
}

// The parts both layouts share; the root view's layout function places them.
PopupRootView* buildParts(FSReviewPopupViewController& c, double logoProportion) {
    auto* root = new PopupRootView(QRectF(0, 0, 390, 640));
    auto* popup = new UIView();
    root->addSubview(popup);
    auto* logo = new UIImageView();
    logo->contentMode = platform::UIViewContentMode::scaleAspectFit;
    auto* title = new MultilineLabel();
    auto* description = new MultilineLabel();
    auto* leave = new UIButton();
    auto* bottom = new UIButton();
    auto* top = new CloseButton();
    // The top button is not added here: each layout adds it after the popup's other parts, so it
    // lies over the logo.
    for (UIView* v : std::initializer_list<UIView*>{logo, title, description, leave, bottom}) popup->addSubview(v);
    c.popupView = popup;
    c.logoImageView = logo;
    c.titleLabel = title;
    c.descriptionLabel = description;
    c.leaveReviewButton = leave;
    c.dismissButton = bottom;
    c.noThanksTopButton = top;
    // The layout pass reads these constants; nothing solves them on its own.
    c.topImageHeightProportion = std::make_shared<NSLayoutConstraint>(popup, A::height, popup, A::height, logoProportion, 0);
    // The height is kept in the constant, which viewDidLoad may overwrite and stackContent reads
    // on the next layout pass.
    c.noThanksBottomButtonHeight = std::make_shared<NSLayoutConstraint>(bottom, A::height, nullptr, A::notAnAttribute, 1, 30);
    // The view may outlive its controller for a moment (a window closing), so its actions hold it weakly.
    auto weak = weakPopup(c);
    // Wraps a member function as a callback. The locked pointer keeps the controller alive until
    // the call returns, even if the tap dismisses the popup; once the controller is gone the
    // callback does nothing.
    auto with = [weak](void (FSReviewPopupViewController::*member)()) {
        return [weak, member] {
            if (auto popup = weak.lock()) (popup.get()->*member)();
        };
    };
    leave->addTarget(platform::UIControlEvent::touchUpInside, with(&FSReviewPopupViewController::leaveReviewTapped));
    bottom->addTarget(platform::UIControlEvent::touchUpInside, with(&FSReviewPopupViewController::dismissTapped));
    top->addTarget(platform::UIControlEvent::touchUpInside, with(&FSReviewPopupViewController::dismissTapped));
    root->appeared = with(&FSReviewPopupViewController::viewDidAppear);
    root->disappeared = with(&FSReviewPopupViewController::viewDidDisappear);
    return root;
}

// Stacks title, description, the leave-review button and the bottom no-thanks button at `y`
// within [x, x + width]; returns the y below them.
double stackContent(FSReviewPopupViewController& c, double x, double width, double y) {
    // Moves y down past the placed view and its gap; a missing view takes no room.
    auto place = [&](UIView* v, double height, double gap) {
        if (!v) return;
        v->setFrame(QRectF(x, y, width, height));
        y += height + gap;
    };
    // Starting at 0 with a title 28 high and a description 60 high, the description lands at 38,
    // the review button at 122 and a bottom button of 30 at 178, so the result is 208.
    if (c.titleLabel) place(c.titleLabel, labelHeight(c.titleLabel, width), 10);
    if (c.descriptionLabel) place(c.descriptionLabel, labelHeight(c.descriptionLabel, width), 24);
    place(c.leaveReviewButton, 48, 8);
    const double bottomHeight = c.noThanksBottomButtonHeight ? c.noThanksBottomButtonHeight->constant : 30;
    // isHidden reports explicit hiding, whereas isVisible would also be false before the window is
    // shown. A hidden button or a height of 0 collapses the frame and adds nothing to y.
    if (c.dismissButton && !c.dismissButton->isHidden() && bottomHeight > 0) place(c.dismissButton, bottomHeight, 0);
    else if (c.dismissButton) c.dismissButton->setFrame(QRectF(x, y, width, 0));
    return y;
}

void registerLayouts() {
    static std::once_flag once;
    // Both make functions come through here for each popup, but the layouts need registering just
    // once per process.
    std::call_once(once, [] {
        // The standard form: a card in the middle of the screen, the logo area a share of its width.
        LoadableViewController::registerLayout("ReviewPopupViewController", [](LoadableViewController& base) {
            // The cast is unchecked, so a controller using this layout name must derive from
            // FSReviewPopupViewController.
            auto& c = static_cast<FSReviewPopupViewController&>(base);
            PopupRootView* root = buildParts(c, 0.42);
            c.popupView->addSubview(c.noThanksTopButton);
            root->layout = [weak = weakPopup(c)](PopupRootView& r) {
                auto popup = weak.lock();
                if (!popup || !popup->popupView) return;
                auto& c = *popup;
                // On a root 390 wide, 342 is limited to 320. The logo area is then 134 high (134.4
                // rounded), and the content starts at 142 in a column 272 wide.
                const double width = std::clamp(r.bounds().width() - 48, 240.0, 320.0);
                const double logoHeight = std::round(width * c.topImageHeightProportion->multiplier);
                if (c.logoImageView) c.logoImageView->setFrame(QRectF(0, 16, width, logoHeight - 16));
                double end = stackContent(c, 24, width - 48, logoHeight + 8);
                // The stack's end plus 20 of padding becomes the card's height, so the card can be
                // centred only after its content is placed.
                end += 20;
                c.popupView->setFrame(
                    QRectF(std::round((r.bounds().width() - width) / 2), std::round((r.bounds().height() - end) / 2), width, end));
                if (c.noThanksTopButton) c.noThanksTopButton->setFrame(QRectF(width - 40, 8, 32, 32));
            };
            return root;
        });
        // The full-screen form: the container fills the screen, the logo area a share of its height.
        LoadableViewController::registerLayout("FSReviewPopupViewController", [](LoadableViewController& base) {
            auto& c = static_cast<FSReviewPopupViewController&>(base);
            PopupRootView* root = buildParts(c, 0.38);
            c.popupView->addSubview(c.noThanksTopButton);
            root->layout = [weak = weakPopup(c)](PopupRootView& r) {
                auto popup = weak.lock();
                if (!popup || !popup->popupView) return;
                auto& c = *popup;
                const QRectF b = r.bounds();
                c.popupView->setFrame(b);
                const double logoHeight = std::round(b.height() * c.topImageHeightProportion->multiplier);
                if (c.logoImageView) c.logoImageView->setFrame(QRectF(0, 48, b.width(), std::max(0.0, logoHeight - 48)));
                // The column keeps 24 free on each side until it reaches 420: a screen 390 wide
                // gives a width of 342 at x = 24.
                const double width = std::min(420.0, b.width() - 48);
                const double x = std::round((b.width() - width) / 2);
                // Measure first, then sit the column in the space under the logo area.
                const double height = stackContent(c, x, width, 0);
                // On a screen 844 high the logo area is 321; a column of 208 leaves 315 spare,
                // half of it above, so y is 478.5, rounded to 479. A column too tall for the space
                // starts 16 below the logo area and may run past the bottom edge.
                const double y = std::max(logoHeight + 16, std::round(logoHeight + (b.height() - logoHeight - height) / 2));
                // The measuring pass left the frames at y = 0, so the parts are placed again; the
                // unchanged width gives the same heights.
                stackContent(c, x, width, y);
                if (c.noThanksTopButton) c.noThanksTopButton->setFrame(QRectF(b.width() - 52, 16, 36, 36));
            };
            return root;
        });
    });
}

}  // namespace

FSReviewPopupViewController::FSReviewPopupViewController(std::string layoutName, std::shared_ptr<QlReview> review)
    : layoutName_(std::move(layoutName)), review_(std::move(review)) {}

std::shared_ptr<FSReviewPopupViewController> FSReviewPopupViewController::make(std::string trigger,
                                                                               std::function<void()> didDismiss,
                                                                               std::shared_ptr<URLOpener> opener,
                                                                               std::string layoutName,
                                                                               std::shared_ptr<QlReview> review) {
    // The layouts must be registered before view() is called below, because a missing layout ends
    // the program.
    registerLayouts();
    std::shared_ptr<FSReviewPopupViewController> popup(new FSReviewPopupViewController(std::move(layoutName), review));
    // The popup owns the model while the model is given a weak pointer back, so the two do not
    // keep each other alive. This needs the shared_ptr made just above.
    popup->model = std::make_shared<ReviewPopupModel>(std::weak_ptr<ReviewPopupView>(popup), std::move(trigger),
                                                      std::move(didDismiss),
                                                      opener ? opener : std::make_shared<DesktopURLOpener>(), review);
    // Asking for the view now builds the parts straight away, so the caller gets a popup that is
    // ready to present.
    popup->view();
    return popup;
}

std::shared_ptr<ReviewPopupViewController> ReviewPopupViewController::make(std::string trigger,
                                                                           std::function<void()> didDismiss,
                                                                           std::shared_ptr<URLOpener> opener,
                                                                           std::shared_ptr<QlReview> review) {
    registerLayouts();
    // Follows the same order as the full-screen make, but the layout name is fixed to the card
    // form.
    std::shared_ptr<ReviewPopupViewController> popup(new ReviewPopupViewController("ReviewPopupViewController", review));
    popup->model = std::make_shared<ReviewPopupModel>(std::weak_ptr<ReviewPopupView>(popup), std::move(trigger),
                                                      std::move(didDismiss),
                                                      opener ? opener : std::make_shared<DesktopURLOpener>(), review);
    popup->view();
    return popup;
}

void FSReviewPopupViewController::viewDidLoad() {
    // The review module's texts; the built-in English ones unless the application installed a table.
    Localizer& texts = Localizer::main();
    // A lookup that returns its own key means that no text was found; a table installed by the
    // application, with this key in it, is left alone.
    if (texts.localized("leave_a_review") == "leave_a_review")
        texts.setTables(reviewPopupStringTable(), reviewPopupStringTable());
    // The review object must not be null here. A missing configuration is replaced by a default
    // one, and the colours and fonts it leaves open take the fallbacks given below.
    const ReviewConfiguration config = review_->configuration().value_or(ReviewConfiguration{});
    const ReviewPopupTexts t = reviewPopupTexts(config);
    UIView* root = view();
    root->setBackgroundColor(qColour(config.backgroundColor, QColor(0, 0, 0, 0)));
    // Without a configured image the logo view stays empty, but its area keeps its height, since
    // that comes from the popup's size and not from the image.
    if (logoImageView && config.topImage) logoImageView->setImage(platform::UIImage::named(*config.topImage));
    if (popupView) {
        addRadius(*popupView, config.containerRadius);
        popupView->setBackgroundColor(qColour(config.containerBackground, Qt::white));
    }
    // The parts are tested one by one, so a layout may leave some of them out.
    if (titleLabel) {
        titleLabel->setText(t.title);
        titleLabel->setFont(namedFont(config.titleFont, 20, true), 20);
        titleLabel->setTextColor(qColour(config.titleColor, Qt::black));
    }
    if (descriptionLabel) {
        descriptionLabel->setText(t.description);
        descriptionLabel->setFont(namedFont(config.descriptionFont, 14, false), 14);
        descriptionLabel->setTextColor(qColour(config.descriptionColor, Qt::black));
    }
    if (leaveReviewButton) {
        leaveReviewButton->title = t.leaveReview;
        addRadius(*leaveReviewButton, config.leaveReviewButtonRadius);
        leaveReviewButton->titleFont = namedFont(config.leaveReviewButtonFont, 16, true);
        leaveReviewButton->titleColor = qColour(config.leaveReviewTextColor, Qt::white);
        leaveReviewButton->setBackgroundColor(qColour(config.leaveReviewBackgroundColor, Qt::black));
    }
    // One colour serves both no-thanks buttons: as title colour at the bottom and as tint for the
    // cross at the top.
    const QColor noThanks = qColour(config.noThanksColor, Qt::gray);
    if (dismissButton) {
        dismissButton->title = t.noThanks;
        dismissButton->titleColor = noThanks;
        dismissButton->titleFont = namedFont(config.noThanksButtonFont, 14, false);
    }
    if (noThanksTopButton) noThanksTopButton->setTintColor(noThanks);
    // Each value is optional, and an absent one leaves the visibility or height that the layout
    // set up.
    const NoThanksLayout layout = noThanksLayout(config.noThanksPosition);
    if (layout.topButtonVisible && noThanksTopButton) noThanksTopButton->setVisible(*layout.topButtonVisible);
    if (layout.bottomButtonVisible && dismissButton) dismissButton->setVisible(*layout.bottomButtonVisible);
    if (layout.bottomButtonHeight && noThanksBottomButtonHeight)
        noThanksBottomButtonHeight->constant = *layout.bottomButtonHeight;
    // Texts, fonts, visibility and the bottom height all feed into the frames, so a new layout
    // pass has to follow.
    root->setNeedsLayout();
}

void FSReviewPopupViewController::leaveReviewTapped() {
    // The local copy keeps the model alive during the call, even if its work leads to the popup
    // being released.
    if (auto m = model) m->leaveReview();
}

void FSReviewPopupViewController::dismissTapped() {
    if (auto m = model) m->noThanks();
}

void FSReviewPopupViewController::viewDidAppear() {
    // The flag pairs the reports: a second show without a hide in between does not reach the
    // model, nor does a hide without an earlier show.
    if (appeared_) return;
    appeared_ = true;
    if (model) model->viewDidAppear();
}

void FSReviewPopupViewController::viewDidDisappear() {
    if (!appeared_) return;
    appeared_ = false;
    if (model) model->viewDidDisappear();
}

void FSReviewPopupViewController::animateBackgroundClear(std::function<void()> done) {
    UIView* root = view();
    // The animation is a child of the root view. If that view is destroyed during the fade, the
    // animation goes with it and the callback does not run.
    auto* fade = new QVariantAnimation(root);
    const QColor from = root->backgroundColor().value_or(QColor(0, 0, 0, 0));
    QColor to = from;
    // Just the alpha changes, so the background fades out in its own colour instead of shifting
    // towards black.
    to.setAlpha(0);
    fade->setStartValue(from);
    fade->setEndValue(to);
    fade->setDuration(200);
    QObject::connect(fade, &QVariantAnimation::valueChanged, root,
                     [root](const QVariant& v) { root->setBackgroundColor(v.value<QColor>()); });
    QPointer<UIView> guard(root);
    QObject::connect(fade, &QVariantAnimation::finished, root, [guard, done = std::move(done)] {
        // Layout is brought up to date before the callback, so that whatever it starts sees final
        // frames.
        if (guard) {
            guard->setNeedsLayout();
            guard->layoutIfNeeded();
        }
        if (done) done();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void FSReviewPopupViewController::dismiss(std::function<void()> done) {
    auto keep = shared_from_this();  // the presenter lets go of this popup while dismissing it
    UIViewController::dismiss(std::move(done));
}

ViewControllerReviewPresenter::ViewControllerReviewPresenter(std::weak_ptr<UIViewController> from,
                                                             std::shared_ptr<URLOpener> opener)
    : from_(std::move(from)), opener_(std::move(opener)) {}

void ViewControllerReviewPresenter::presentReviewPopup(const ReviewPopupRequest& request) {
    if (!isUIThread()) {
        // The queued call captures copies and builds a temporary presenter from them, because this
        // one may be gone by the time the UI thread gets to it.
        auto from = from_;
        auto opener = opener_;
        platform::MainQueue::async([from, opener, request] { ViewControllerReviewPresenter(from, opener).presentReviewPopup(request); });
        return;
    }
    auto from = from_.lock();
    // If the source controller has gone, the lock gives null, topViewController passes that on,
    // and the request is dropped.
    UIViewController* base = topViewController(from.get());
    if (!base) return;
    std::shared_ptr<FSReviewPopupViewController> popup;
    // The card has its own class; another name goes to the full-screen class as its layout name
    // and must therefore be registered.
    if (request.layoutName == "ReviewPopupViewController")
        popup = ReviewPopupViewController::make(request.trigger, [] {}, opener_);
    else
        popup = FSReviewPopupViewController::make(request.trigger, [] {}, opener_, request.layoutName);
    // The card is presented full screen too: its root view covers the screen with the background
    // colour, and the layout centres the card inside it.
    popup->modalPresentationStyle = platform::UIModalPresentationStyle::fullScreen;
    base->present(popup);
}

}  // namespace support
