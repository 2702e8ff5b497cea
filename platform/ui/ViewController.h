#pragma once
// View controllers: a root view, presenting and dismissing others (full screen or as a popover
// next to a source rectangle), and their place in the responder walk.
#include <QRectF>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform {

enum class UIModalPresentationStyle { fullScreen, popover };
enum class UIPopoverArrowDirection { up = 1, down = 2, left = 4, right = 8, any = 15 };

struct UIPopoverPresentationController {
    UIView* sourceView = nullptr;
    QRectF sourceRect;
    int permittedArrowDirections = int(UIPopoverArrowDirection::any);
};

class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
public:
    UIViewController();
    virtual ~UIViewController();

    // The root view, made by loadView() on first use.
    UIView* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(UIView* view);
    virtual void loadView();
    virtual void viewDidLoad() {}

    UIModalPresentationStyle modalPresentationStyle = UIModalPresentationStyle::fullScreen;
    UIPopoverPresentationController& popoverPresentationController() { return popover_; }
    QSizeF preferredContentSize{320, 240};

    void present(std::shared_ptr<UIViewController> controller, std::function<void()> completion = {});
    void dismiss(std::function<void()> completion = {});
    UIViewController* presentedViewController() const { return presented_.get(); }
    UIViewController* presentingViewController() const { return presenting_; }

    // Child controllers (a navigation stack keeps its controllers here).
    void addChild(std::shared_ptr<UIViewController> child);
    const std::vector<std::shared_ptr<UIViewController>>& children() const { return children_; }
    UIViewController* parent() const { return parent_; }

    UIResponder* next() const override;

private:
    friend class UIView;
    UIView* view_ = nullptr;
    bool ownsView_ = false;
    std::shared_ptr<UIViewController> presented_;
    UIViewController* presenting_ = nullptr;
    UIViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<UIViewController>> children_;
    UIPopoverPresentationController popover_;
};

}  // namespace platform
