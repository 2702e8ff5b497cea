#pragma once
// The message box pinned to the top of the key window, behind the prompt's message presenter.
#include <QPointer>
#include <memory>
#include <string>

#include "platform/ui/View.h"
#include "support/Review.h"
#include "support/ui/ViewStyling.h"

class QVariantAnimation;

namespace support {

class WindowMessageBox : public MessageBoxView {
public:
    ~WindowMessageBox() override;
    // Takes the key window for the next message; false without one.
    bool hasWindow() override;
    void showBox(const std::string& text) override;
    void hideBox() override;

    platform::UIView* messageBox() const { return messageBox_; }
    QWidget* window() const { return window_; }
    const std::shared_ptr<NSLayoutConstraint>& topConstraint() const { return topConstraint_; }

private:
    void build();
    void slide(double to, bool easeOut, bool removeAfter);

    QPointer<platform::UIView> messageBox_;
    QPointer<QWidget> window_;
    std::shared_ptr<NSLayoutConstraint> topConstraint_;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
    QPointer<QVariantAnimation> animation_;
};

// The shared presenter over the key window's box.
std::shared_ptr<InfoMessagePresenter> windowMessagePresenter();

}  // namespace support
