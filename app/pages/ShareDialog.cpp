/*
 * Carries single files in and out of the application through file dialogs. An import copies the
 * picked file into a temporary folder and lends that copy to a reader; a share copies a file out
 * to a chosen destination. Showing a share dialog puts a sheet over the owner's view, and both of
 * its buttons end in the same closing step, which dismisses the sheet and then reports the
 * outcome. The text box at the end stands apart: it keeps a bar above its text and tells a weakly
 * held delegate when the button is tapped.
 */
#include "app/pages/ShareDialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <cctype>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <system_error>

#include "app/pages/Shell.h"
#include "widgets/Buttons.h"

namespace tessaly {

namespace {

std::optional<std::string> saveLocationFromDialog(const std::string& suggestedName) {
    const QString chosen = QFileDialog::getSaveFileName(nullptr, "Save a Copy", QString::fromStdString(suggestedName));
    // Qt answers a cancelled dialog with an empty string, which becomes "none" here.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

std::optional<std::string> importFromDialog(const std::vector<std::string>& suffixes) {
    QStringList patterns;
    // Qt takes several patterns in one filter separated by spaces, so suffixes "a" and "b" become
    // "*.a *.b".
    for (const auto& s : suffixes) patterns << QString("*.%1").arg(QString::fromStdString(s));
    const QString chosen = QFileDialog::getOpenFileName(nullptr, "Import", {}, patterns.join(' '));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

std::string lowercase(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool importFile(const std::vector<std::string>& suffixes, uintmax_t maximumBytes,
                const std::function<void(const ImportResult&)>& reader) {
    namespace fs = std::filesystem;
    // The two branches differ in type, so this yields a temporary std::function that the reference
    // keeps alive to the end of the call.
    const auto& choose = FileDialogs::chooseImport ? FileDialogs::chooseImport : importFromDialog;
    const auto picked = choose(suffixes);
    // False means cancelled only; a refused file still returns true, because the reader has been
    // told the reason.
    if (!picked) return false;
    std::error_code ec;
    const fs::path source(*picked);
    const std::string ext = lowercase(source.extension().string());
    bool known = false;
    // The extension carries its dot, so "Bank.JSON" gives ".json" and matches a suffix written
    // "json" or "JSON". A name without an extension gives an empty string and matches none.
    for (const auto& s : suffixes) known = known || ext == "." + lowercase(s);
    ImportResult result;
    if (!known) {
        result.error = "The file is not of a kind that can be imported.";
    } else if (!fs::is_regular_file(source, ec)) {
        result.error = "The file cannot be read.";
    } else {
        // A size that cannot be read is a file that cannot be read, not one too large.
        const uintmax_t size = fs::file_size(source, ec);
        if (ec) result.error = "The file cannot be read.";
        else if (size > maximumBytes) result.error = "The file is too large to import.";
    }
    if (!result.error.empty()) {
        reader(result);
        return true;
    }
    // A folder of our own, never one that exists already.
    const fs::path base(platform::FileManager::defaultManager().temporaryDirectory().path());
    fs::path folder;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && folder.empty(); ++attempt) {
        // An existing folder makes create_directory return false, and the next attempt draws
        // another random number, up to 16 times.
        fs::path candidate = base / ("import-" + std::to_string(getpid()) + "-" + std::to_string(random()));
        if (fs::create_directory(candidate, ec)) folder = candidate;
    }
    // With no folder made, the error is set by hand so that the copy below is skipped and the
    // reader gets a refusal.
    if (folder.empty()) ec = std::make_error_code(std::errc::file_exists);
    // The copy keeps the picked file's name, so the reader can still take a name from the path.
    const fs::path copy = folder / source.filename();
    if (!ec) fs::copy_file(source, copy, ec);
    if (ec) result.error = "The file cannot be read.";
    else result.path = copy.string();
    reader(result);
    fs::remove_all(folder, ec);
    return true;
}

bool copyFileForShare(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (from.empty() || to.empty() || !fs::is_regular_file(from, ec)) return false;
    // Compares the files themselves, not their spelling, so a link or a differently written path
    // to the source is refused too.
    if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return false;
    if (fs::exists(to, ec) && !fs::is_regular_file(to, ec)) return false;
    const fs::path destination(to);
    // Staying in the destination's folder keeps the rename on one file system, and an existing
    // destination is left alone until the copy is complete. "out/a.txt" is written first as
    // "out/.a.txt.partial".
    const fs::path partial = destination.parent_path() / ("." + destination.filename().string() + ".partial");
    fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(partial, ec);
        return false;
    }
    fs::rename(partial, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return false;
    }
    return true;
}

ShareSheetController::ShareSheetController(platform::URL url, std::function<void(ShareOutcome)> completion)
    : url_(std::move(url)), completion_(std::move(completion)) {
    preferredContentSize = QSizeF(260, 110);
}

void ShareSheetController::loadView() {
    auto* root = new platform::UIView(QRectF(0, 0, preferredContentSize.width(), preferredContentSize.height()));
    root->setBackgroundColor(QColor(34, 34, 34));
    auto* name = new platform::UILabel(QRectF(12, 8, 236, 24));
    name->setText(url_.lastPathComponent());
    name->setFont(platform::systemFont(14, true), 14);
    root->addSubview(name);
    save_ = new faro::RoundedUIButton(QRectF(12, 44, 114, 40));
    save_->title = "Save a Copy…";
    save_->addTarget(platform::UIControlEvent::touchUpInside, [this] { saveCopy(); });
    root->addSubview(save_);
    cancel_ = new faro::RoundedUIButton(QRectF(134, 44, 114, 40));
    cancel_->title = "Cancel";
    cancel_->addTarget(platform::UIControlEvent::touchUpInside, [this] { cancel(); });
    root->addSubview(cancel_);
    setView(root);
}

void ShareSheetController::finish(ShareOutcome outcome) {
    // Taking the completion out of the member first means a second call finds none and cannot
    // report twice.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    // Keeps this controller alive while the presenter lets it go.
    auto self = shared_from_this();
    dismiss();
    if (completion) completion(outcome);
}

void ShareSheetController::saveCopy() {
    const auto& choose = FileDialogs::chooseSaveLocation ? FileDialogs::chooseSaveLocation : saveLocationFromDialog;
    const auto destination = choose(url_.lastPathComponent());
    // Cancelling the file dialog closes the sheet as well; it does not lead back to the two
    // buttons.
    if (!destination) return finish(ShareOutcome::cancelled);
    finish(copyFileForShare(url_.path(), *destination) ? ShareOutcome::shared : ShareOutcome::failed);
}

void ShareSheetController::cancel() { finish(ShareOutcome::cancelled); }

ShareDialog::ShareDialog(platform::URL url, std::function<void(const platform::URL&)> done,
                         std::shared_ptr<platform::UIViewController> owner)
    : urlToShare(std::move(url)), completion(std::move(done)), owningViewController(std::move(owner)) {}

std::shared_ptr<ShareSheetController> ShareDialog::showShareDialog() {
    // The sheet keeps its own copies of the location and the completion.
    auto sheet = std::make_shared<ShareSheetController>(
        urlToShare, [url = urlToShare, completion = completion](ShareOutcome) {
            if (completion) completion(url);
        });
    if (!owningViewController) return nullptr;
    auto* ownerView = owningViewController->view();
    if (asPopover) {
        auto& pop = sheet->popoverPresentationController();
        pop.sourceView = ownerView;
        pop.sourceRect = QRectF(ownerView->bounds().center(), QSizeF(0, 0));
        pop.permittedArrowDirections = 0;
    }
    if (!presentModal(*owningViewController, sheet, asPopover ? ModalStyle::popover : ModalStyle::fullScreen)) {
        // No sheet: the caller still gets to clean up.
        if (completion) completion(urlToShare);
        return nullptr;
    }
    return sheet;
}

TextViewWithDoneButton::TextViewWithDoneButton(QWidget* parent) : QPlainTextEdit(parent) { addDoneButton("DONE"); }

void TextViewWithDoneButton::addDoneButton(const std::string& title) {
    bar_ = new QWidget(this);
    bar_->setObjectName("inputAccessoryView");
    bar_->setFixedHeight(44);
    bar_->setStyleSheet("background: #222;");
    auto* layout = new QHBoxLayout(bar_);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addStretch(1);
    done_ = new faro::RoundedUIButton(QRectF(0, 0, 72, 36));
    done_->title = title;
    done_->setFixedSize(72, 36);
    done_->addTarget(platform::UIControlEvent::touchUpInside, [this] { tapDone(); });
    layout->addWidget(done_);
    // The top margin equals the bar's height of 44, so the text starts below the bar instead of
    // under it.
    setViewportMargins(0, 44, 0, 0);
    bar_->setGeometry(0, 0, width(), 44);
}

void TextViewWithDoneButton::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    // The bar is no part of the scrolled text, so its width has to follow each resize by hand.
    if (bar_) bar_->setGeometry(0, 0, e->size().width(), 44);
}

void TextViewWithDoneButton::tapDone() {
    auto d = delegate.lock();
    // The end of editing is an optional interface, and a dynamic cast is needed to get down from a
    // virtual base. A delegate that is gone or lacks the interface is passed over silently.
    if (auto* answering = dynamic_cast<UITextViewDidEndEditing*>(d.get())) answering->textViewDidEndEditing(*this);
}

}  // namespace tessaly
