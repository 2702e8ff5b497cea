#pragma once
// The small modal box in which the user types a name. It only tidies the name (white space and
// line breaks trimmed at both ends); its delegate decides whether it is accepted and dismisses
// it. A refusal keeps the box open with "Please use a new name", or with the delegate's reason
// when the name was not the trouble.
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

class QLineEdit;

namespace faro {
class RoundedUIButton;
}

namespace support {
class QlReview;
}

namespace tessaly {

class RenamePopupViewController;

class RenamePopupDelegate {
public:
    virtual ~RenamePopupDelegate() = default;
    // True when accepted; the delegate then dismisses the popup.
    virtual bool renamePopup(RenamePopupViewController& popup, const std::string& oldName, const std::string& newName) = 0;
    virtual void renamePopupDidCancel(RenamePopupViewController& popup) = 0;
};

class RenamePopupViewController : public platform::UIViewController {
public:
    static constexpr const char* kStoryboard = "RenamePopup";
    static constexpr const char* kIdentifier = "RenamePopupViewController";
    static constexpr const char* kRefusal = "Please use a new name";
    static constexpr const char* kReviewPlacement = "rename_popup";
    // The review prompt each popup asks, once it has appeared, to count kReviewPlacement (with
    // the popup as the screen its own popup may cover). The application sets it at start; the
    // plug-in never does, so there the prompt is never asked.
    static inline std::shared_ptr<support::QlReview> reviewPrompt;

    RenamePopupViewController();
    ~RenamePopupViewController() override;

    std::weak_ptr<RenamePopupDelegate> delegate;
    const std::string& titleLabelText() const { return titleLabelText_; }
    // Applied to the label on the main queue.
    void setTitleLabelText(std::string text);
    const std::string& oldName() const { return oldName_; }
    // Put into the field on the main queue.
    void setOldName(std::string name);

    void loadView() override;
    void saveButtonPressed();
    void cancelButtonPressed();
    // Set by the delegate before it refuses for a reason other than the name (shown instead of
    // kRefusal; cleared at each save).
    void setRefusalReason(std::string reason) { refusalReason_ = std::move(reason); }
    // The return key: gives up the keyboard, never saves.
    void textFieldShouldReturn();

    platform::UILabel* titleLabel() const { return titleLabel_; }
    QLineEdit* nameTextField() const { return nameTextField_; }
    platform::UIView* popupView() const { return popupView_; }
    platform::UILabel* errorLabel() const { return errorLabel_; }
    faro::RoundedUIButton* saveButton() const { return saveButton_; }
    faro::RoundedUIButton* cancelButton() const { return cancelButton_; }

private:
    std::string titleLabelText_ = "RENAME:";
    std::string oldName_;
    std::string refusalReason_;
    platform::UILabel* titleLabel_ = nullptr;
    QLineEdit* nameTextField_ = nullptr;
    platform::UIView* popupView_ = nullptr;
    platform::UILabel* errorLabel_ = nullptr;
    faro::RoundedUIButton* saveButton_ = nullptr;
    faro::RoundedUIButton* cancelButton_ = nullptr;
};

// White space and line breaks removed from both ends.
std::string trimmedName(const std::string& text);

// Makes the popup through the storyboard registry and presents it over `from`; nothing when the
// registry gives a controller of another class. Returns the popup shown, or null.
std::shared_ptr<RenamePopupViewController> presentRenamePopup(const std::string& title, const std::string& oldName,
                                                              std::weak_ptr<RenamePopupDelegate> delegate,
                                                              platform::UIViewController& from);

}  // namespace tessaly
