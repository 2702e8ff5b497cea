/*
 * Loads a controller's root view on first use, shows one controller over another and takes it away
 * again, and answers the next responder. A presenter owns the controller it presents. The links
 * back, from presented to presenter and from view to controller, are raw pointers, cleared by
 * dismiss() and by setView() or the destructor.
 */
#include "platform/ui/ViewController.h"

namespace platform {

UIViewController::UIViewController() = default;

UIViewController::~UIViewController() {
    if (presented_) presented_->dismiss();
    if (view_) {
        view_->controller_ = nullptr;
        if (ownsView_ && !view_->parentWidget()) delete view_;
    }
}

// An override of loadView() must call setView() before asking for view(), or loading starts over
// without end. viewDidLoad() runs with the view already set.
UIView* UIViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) setView(new UIView(QRectF(0, 0, preferredContentSize.width(), preferredContentSize.height())));
        ownsView_ = true;
        viewDidLoad();
    }
    return view_;
}

void UIViewController::setView(UIView* view) {
    if (view_) view_->controller_ = nullptr;
    view_ = view;
    if (view_) view_->controller_ = this;
}

void UIViewController::loadView() {}

void UIViewController::present(std::shared_ptr<UIViewController> controller, std::function<void()> completion) {
    if (!controller || presented_) return;
    presented_ = std::move(controller);
    presented_->presenting_ = this;
    UIView* v = presented_->view();
    UIView* host = view();
    if (presented_->modalPresentationStyle == UIModalPresentationStyle::popover) {
        auto& pop = presented_->popover_;
        UIView* source = pop.sourceView ? pop.sourceView : host;
        // The bottom-left corner becomes the popup's origin: a source rectangle at (10, 20), 30
        // wide and 40 high, gives (10, 60) in the source view.
        const QPoint anchor = source->mapToGlobal(pop.sourceRect.bottomLeft().toPoint());
        v->setParent(nullptr);
        v->setWindowFlags(Qt::Popup);
        v->resize(QSize(int(presented_->preferredContentSize.width()), int(presented_->preferredContentSize.height())));
        v->move(anchor);
    } else {
        QWidget* window = host->window();
        v->setParent(window);
        v->setGeometry(window->rect());
        v->raise();
    }
    // Qt hides a widget when its parent changes, so showing comes last.
    v->show();
    if (completion) completion();
}

void UIViewController::dismiss(std::function<void()> completion) {
    // Dismissing a presented controller asks its presenter, as the platform does.
    UIViewController* presenter = presented_ ? this : presenting_;
    if (!presenter || !presenter->presented_) return;
    // Moving the pointer out frees the slot for another present() and keeps the controller alive
    // until completion has run.
    auto gone = std::move(presenter->presented_);
    if (gone->presented_) gone->dismiss();
    gone->presenting_ = nullptr;
    if (gone->view_) {
        gone->view_->hide();
        gone->view_->setParent(nullptr);
    }
    if (completion) completion();
}

void UIViewController::addChild(std::shared_ptr<UIViewController> child) {
    if (!child) return;
    child->parent_ = this;
    children_.push_back(std::move(child));
}

UIResponder* UIViewController::next() const {
    if (view_ && view_->superview()) return view_->superview();
    if (parent_) return parent_;
    return presenting_;
}

}  // namespace platform
