#pragma once
// Handing one file to the share sheet (here: save a copy through a file dialog), the file
// dialog that imports, and the multi-line text box whose bar carries a "DONE" button.
#include <QPlainTextEdit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/ui/ViewController.h"

namespace faro {
class RoundedUIButton;
}

namespace tessaly {

// Where dialogs get their answers: the platform's file dialogs unless a test replaces them.
struct FileDialogs {
    // The chosen destination of a copy, or none when cancelled.
    static inline std::function<std::optional<std::string>(const std::string& suggestedName)> chooseSaveLocation;
    // The chosen file to import, or none when cancelled.
    static inline std::function<std::optional<std::string>(const std::vector<std::string>& suffixes)> chooseImport;
};

// Picks a file to import: only a regular file with one of the suffixes (any case) and at most
// `maximumBytes` is accepted. The reader gets a private copy in a fresh temporary folder, which is
// removed when it returns; a cancel gives no call, a refusal gives the reason.
struct ImportResult {
    std::optional<std::string> path;  // the copy, while the reader runs
    std::string error;                // empty on success
};
bool importFile(const std::vector<std::string>& suffixes, uintmax_t maximumBytes,
                const std::function<void(const ImportResult&)>& reader);

enum class ShareOutcome { shared, cancelled, failed };

// The sheet: "Save a Copy…" or "Cancel". Either way `completion` runs once, when it closes.
class ShareSheetController : public platform::UIViewController {
public:
    ShareSheetController(platform::URL url, std::function<void(ShareOutcome)> completion);
    void loadView() override;
    void saveCopy();
    void cancel();
    faro::RoundedUIButton* saveButton() const { return save_; }
    faro::RoundedUIButton* cancelButton() const { return cancel_; }

private:
    void finish(ShareOutcome outcome);
    platform::URL url_;
    std::function<void(ShareOutcome)> completion_;
    faro::RoundedUIButton* save_ = nullptr;
    faro::RoundedUIButton* cancel_ = nullptr;
};

class ShareDialog {
public:
    ShareDialog(platform::URL urlToShare, std::function<void(const platform::URL&)> completion,
                std::shared_ptr<platform::UIViewController> owningViewController);
    // Presents the sheet; the sheet keeps its own copies, so the dialog may go at once. Null when
    // another modal is up (the completion then runs at once).
    std::shared_ptr<ShareSheetController> showShareDialog();

    platform::URL urlToShare;
    std::function<void(const platform::URL&)> completion;
    std::shared_ptr<platform::UIViewController> owningViewController;
    // Tablets show the sheet as a popover pointing at the middle of the owner's view, no arrow.
    bool asPopover = false;
};

// Copies a file to a destination chosen outside: refuses the file itself and anything but a
// regular source; the copy is written beside the destination and renamed over it.
bool copyFileForShare(const std::string& from, const std::string& to);

class TextViewWithDoneButton;

class UITextViewDelegate {
public:
    virtual ~UITextViewDelegate() = default;
};
// A delegate that answers the end of editing.
class UITextViewDidEndEditing : public virtual UITextViewDelegate {
public:
    virtual void textViewDidEndEditing(TextViewWithDoneButton& textView) = 0;
};

class TextViewWithDoneButton : public QPlainTextEdit {
public:
    explicit TextViewWithDoneButton(QWidget* parent = nullptr);
    std::weak_ptr<UITextViewDelegate> delegate;
    // The bar on top of the text: a flexible space, then the button.
    QWidget* inputAccessoryView() const { return bar_; }
    faro::RoundedUIButton* doneButton() const { return done_; }
    void tapDone();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void addDoneButton(const std::string& title);
    QWidget* bar_ = nullptr;
    faro::RoundedUIButton* done_ = nullptr;
};

}  // namespace tessaly
