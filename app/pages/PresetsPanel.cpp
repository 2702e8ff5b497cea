/*
 * Runs a page that lists preset collections beside the presets of the chosen one, with a
 * description box and four buttons. numberOfRows() copies the current collections and presets into
 * collectionRows_ and presetRows_, and the other row callbacks index those copies, so a change in
 * the store shows only after a table reload. selectedCollection links the two lists: it decides
 * what the preset list holds. Loading, renaming and the new and import buttons go to the delegate,
 * while moving and deleting go straight to the data sources. A shared_ptr must own the page before
 * its view loads.
 */
#include "app/pages/PresetsPanel.h"

#include <stdlib.h>

#include <QFocusEvent>
#include <QPointer>
#include <algorithm>
#include <filesystem>

#include "app/pages/LayoutView.h"
#include "app/pages/PageParts.h"
#include "app/pages/Shell.h"
#include "platform/foundation/Console.h"
#include "platform/ui/Application.h"
#include "presets/BanksFromDisk.h"
#include "presets/SafeFileName.h"
#include "widgets/Buttons.h"

namespace tessaly {

namespace {

const QColor kPageBackground(40, 40, 40);
const QColor kListBackground(28, 29, 33);
const QColor kListBorder(60, 62, 68);
const QColor kHeading(150, 150, 156);

// The description box also ends editing when it loses the keyboard.
class DescriptionTextView : public TextViewWithDoneButton {
public:
    using TextViewWithDoneButton::TextViewWithDoneButton;

protected:
    // The base class handles the event first. The delegate is held weakly and may be of a type
    // that does not listen for the end of editing, so it is both locked and cast before the call.
    void focusOutEvent(QFocusEvent* e) override {
        TextViewWithDoneButton::focusOutEvent(e);
        if (auto d = std::dynamic_pointer_cast<UITextViewDidEndEditing>(delegate.lock())) d->textViewDidEndEditing(*this);
    }
};

std::string trimmedText(const std::string& text) { return trimmedName(text); }

}  // namespace

// The popup must be owned by a shared_ptr, since shared_from_this() is called on it.
void dismissFromItsOwnAction(platform::UIViewController& popup) {
    auto keep = popup.shared_from_this();
    // What the popup presents (an error it reported) goes first, then the popup itself.
    if (popup.presentedViewController()) popup.presentedViewController()->dismiss();
    popup.dismiss();
    // The empty block exists only for its capture: it holds a reference to the popup until the
    // main queue gets to it, so dropping the other references in dismiss() cannot destroy the
    // popup while its button code is still on the stack.
    platform::MainQueue::async([keep] {});
}

// The file goes first because std::filesystem::remove deletes a folder only when it is empty.
// Something already gone is not an error, so a second call also returns true.
bool ShareExport::remove() const {
    std::error_code ec;
    std::filesystem::remove(file.path(), ec);
    if (!ec) std::filesystem::remove(folder.path(), ec);
    if (ec) platform::print(ec.message());
    return !ec;
}

std::optional<ShareExport> writeShareExport(const platform::PlistDictionary& dictionary, const std::string& name,
                                            const std::string& suffix) {
    std::string pattern = (std::filesystem::path(platform::FileManager::defaultManager().temporaryDirectory().path()) /
                           "share-XXXXXX")
                              .string();
    // mkdtemp creates the folder and replaces the six X characters in place, so from here on
    // pattern holds the real path. That is why the string must be writable and is turned into a
    // URL only afterwards.
    if (!::mkdtemp(pattern.data())) {
        platform::print("could not make a share folder");
        return std::nullopt;
    }
    const platform::URL folder(pattern);
    auto file = fileURLInside(folder, name, suffix);
    // A name that gives no file URL and a failed save end the same way: the new folder is removed
    // with whatever was written, so a failed export leaves no folder behind unless the removal
    // fails too.
    if (!file || !DictionarySaver::save(dictionary, *file)) {
        std::error_code ec;
        std::filesystem::remove_all(pattern, ec);
        return std::nullopt;
    }
    return ShareExport{*file, folder};
}

PresetsPanelViewController::PresetsPanelViewController() = default;

// The tables hold plain pointers to this page and can outlive it, so both pointers are cleared for
// each table that still exists.
PresetsPanelViewController::~PresetsPanelViewController() {
    if (presetsTable_) presetsTable_->dataSource = nullptr, presetsTable_->delegate = nullptr;
    if (collectionsTable_) collectionsTable_->dataSource = nullptr, collectionsTable_->delegate = nullptr;
}

// Needs a shared_ptr that already owns the page, so it cannot be used in the constructor or the
// destructor.
std::shared_ptr<PresetsPanelViewController> PresetsPanelViewController::self() {
    return std::static_pointer_cast<PresetsPanelViewController>(shared_from_this());
}

// Builds the view tree in code, then hands the root to setView() and calls viewDidLoad() itself.
// The tables and the description box must exist by then, because viewDidLoad() uses them without a
// check.
void PresetsPanelViewController::loadView() {
    auto* root = new LayoutView(QRectF(0, 0, 1280, 752));
    root->setBackgroundColor(kPageBackground);
    auto makeButton = [root](const std::string& title) {
        auto* b = new faro::RoundedUIButton;
        b->title = title;
        b->layer()->borderColor = QColor(120, 120, 128);
        root->addSubview(b);
        return b;
    };
    newInit_ = makeButton("New Preset");
    newBank_ = makeButton("New Bank");
    import_ = makeButton("Import");
    reorder_ = makeButton("Reorder");
    newInit_->addTarget(platform::UIControlEvent::touchUpInside, [this] { newInitButtonHit(); });
    newBank_->addTarget(platform::UIControlEvent::touchUpInside, [this] { newBankButtonHit(); });
    import_->addTarget(platform::UIControlEvent::touchUpInside, [this] { importButtonHit(); });
    reorder_->addTarget(platform::UIControlEvent::touchUpInside, [this] { reorderButtonTapped(); });

    auto* banksHeading = addCentredLabel(root, "BANKS", 12, kHeading);
    auto* presetsHeading = addCentredLabel(root, "PRESETS", 12, kHeading);
    auto* descriptionHeading = addCentredLabel(root, "DESCRIPTION", 12, kHeading);
    for (auto* l : {banksHeading, presetsHeading, descriptionHeading}) l->textAlignment = Qt::AlignLeft | Qt::AlignVCenter;

    collectionsTable_ = new UITableView;
    presetsTable_ = new UITableView;
    for (UITableView* t : {collectionsTable_.data(), presetsTable_.data()}) {
        t->setBackgroundColor(kListBackground);
        t->layer()->borderColor = kListBorder;
        t->layer()->borderWidth = 1;
        t->layer()->cornerRadius = 4;
        root->addSubview(t);
    }
    description_ = new DescriptionTextView(root);
    description_->setStyleSheet(
        "QPlainTextEdit { background: #1c1d21; color: #e6e6e6; border: 1px solid #3c3e44; border-radius: 4px; "
        "padding: 6px; font-size: 14px; }");

    // Runs with the page's current size and derives the frames from it. At 1280 by 752 the lists
    // span y 42 to 688 and the columns are 358, 546 and 320 wide, starting at x 16, 386 and 944.
    // The last column ends at 1264, which leaves the 16 point margin.
    root->onLayout = [this, banksHeading, presetsHeading, descriptionHeading](LayoutView& page) {
        const QRectF b = page.bounds();
        const double m = 16, gap = 12, headingH = 22, buttonH = 36;
        const double listTop = m + headingH + 4, listBottom = b.height() - m - buttonH - gap;
        const double banksW = std::round(b.width() * 0.28), descW = std::round(b.width() * 0.25);
        // The middle column takes what the two rounded columns, the margins and the gaps leave
        // over, so rounding cannot open a gap or an overlap.
        const double presetsW = b.width() - 2 * m - 2 * gap - banksW - descW;
        const double x1 = m, x2 = x1 + banksW + gap, x3 = x2 + presetsW + gap;
        banksHeading->setFrame(QRectF(x1 + 4, m, banksW, headingH));
        presetsHeading->setFrame(QRectF(x2 + 4, m, presetsW, headingH));
        descriptionHeading->setFrame(QRectF(x3 + 4, m, descW, headingH));
        collectionsTable_->setFrame(QRectF(x1, listTop, banksW, listBottom - listTop));
        presetsTable_->setFrame(QRectF(x2, listTop, presetsW, listBottom - listTop));
        description_->setGeometry(QRectF(x3, listTop, descW, listBottom - listTop).toRect());
        const double by = b.height() - m - buttonH;
        newBank_->setFrame(QRectF(x1, by, (banksW - gap) / 2, buttonH));
        // Two buttons share a column with one gap between them. In a 358 wide column each is 173
        // wide, and the second starts 185 in and ends at the column's edge.
        import_->setFrame(QRectF(x1 + (banksW + gap) / 2, by, (banksW - gap) / 2, buttonH));
        newInit_->setFrame(QRectF(x2, by, (presetsW - gap) / 2, buttonH));
        reorder_->setFrame(QRectF(x2 + (presetsW + gap) / 2, by, (presetsW - gap) / 2, buttonH));
    };
    setView(root);
    viewDidLoad();
}

// The preset table gets its delegate here but no data source; that follows once a collection is
// selected, in selectCurrentCollection() or didSelectRow().
void PresetsPanelViewController::viewDidLoad() {
    collectionsTable_->dataSource = this;
    collectionsTable_->delegate = this;
    presetsTable_->delegate = this;
    auto shared = self();
    // This pointer shares ownership with the page but points at its end-of-editing base. The text
    // view's weak reference therefore expires together with the page.
    description_->delegate = std::shared_ptr<UITextViewDelegate>(shared, static_cast<UITextViewDidEndEditing*>(this));
}

// The result of view() is dropped; the call comes first because selectCurrentCollection() and
// reloadBoth() return at once while no view is loaded. The selection is settled before the reload
// so that the preset rows are read from the right collection.
void PresetsPanelViewController::viewWillAppear() {
    view();
    refreshSelectedPreset();
    selectCurrentCollection(false);
    reloadBoth();
}

// A selection that is not a PresetBank fails the cast and falls through to the default bank, as
// does a bank that cannot be edited. The result is null when there is no data source, so callers
// must check it.
PresetBankPtr PresetsPanelViewController::targetBank() const {
    if (auto bank = std::dynamic_pointer_cast<PresetBank>(selectedCollection); bank && bank->canEditBank()) return bank;
    return banksDataSource ? banksDataSource->defaultBank() : nullptr;
}

// When no preset is loaded, or the model is gone, the previous selectedPreset is kept.
void PresetsPanelViewController::refreshSelectedPreset() {
    refreshDescription();
    if (auto model = loadedPresetDataSource.lock())
        if (auto loaded = model->loadedPreset()) selectedPreset = loaded;
}

// The update is posted to the main queue with a weak reference, so the text is fetched when the
// block runs and not at the time of the call. The view may be gone by then, hence the check on
// description_.
void PresetsPanelViewController::refreshDescription() {
    std::weak_ptr<PresetsPanelViewController> weak = self();
    postToMain<PresetsPanelViewController>(weak, [](PresetsPanelViewController& page) {
        if (!page.description_) return;
        const auto source = page.descriptionDataSource.lock();
        page.description_->setPlainText(source ? QString::fromStdString(source->currentPresetDescription()) : QString());
    });
}

// Settles which collection is selected, finds its row and highlights it. With followLoadedPreset
// the choice moves to a bank that holds the loaded preset; otherwise an existing selection is
// kept. It returns early when no row matches, leaving the tables as they were.
void PresetsPanelViewController::selectCurrentCollection(bool followLoadedPreset) {
    if (!isViewLoaded() || !collectionsTable_) return;
    const auto all = banksDataSource ? banksDataSource->allCollections() : std::vector<PresetCollectionPtr>{};
    if (!selectedCollection) {
        for (const auto& c : all)
            if (c->name() == "Starter Bank") {
                selectedCollection = c;
                break;
            }
    }
    if (followLoadedPreset) {
        if (auto model = loadedPresetDataSource.lock())
            if (auto loaded = model->loadedPreset()) {
                // The favourites are passed over because a preset listed there can also be in
                // another bank, and that other bank is the one to show. Collections that are not a
                // PresetBank are passed over too.
                const auto favourites = banksDataSource ? banksDataSource->favoritesBank() : nullptr;
                PresetCollectionPtr found;
                for (const auto& c : all)
                    if (std::dynamic_pointer_cast<PresetBank>(c) && c != favourites && c->contains(loaded->id())) {
                        found = c;
                        break;
                    }
                // When no bank holds the loaded preset this clears the selection, and the next
                // check returns.
                selectedCollection = found;
            }
    }
    if (!selectedCollection) return;
    // The match is by id and not by pointer, since the store may hand out a different object for
    // the same collection. The selection is then replaced by the object from the current list.
    std::optional<int> index;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i]->id() == selectedCollection->id()) {
            index = int(i);
            break;
        }
    if (!index) return;
    selectedCollection = all[size_t(*index)];
    // The index refers to the fresh list, while the table may still show an older one. A different
    // count forces a reload, and the check after it keeps a row the table does not have from being
    // selected.
    if (collectionRows_.size() != all.size()) collectionsTable_->reloadData();
    if (*index >= collectionsTable_->numberOfRows()) return;
    collectionsTable_->selectRow(*index, false, UITableViewScrollPosition::middle);
    presetsTable_->dataSource = this;
}

// Each reload reads its rows again through numberOfRows(), so the loops below, over presetRows_
// and collectionRows_, see the new contents.
void PresetsPanelViewController::reloadBoth() {
    if (!isViewLoaded()) return;
    collectionsTable_->reloadData();
    presetsTable_->reloadData();
    if (platform::detailPrinting()) {
        std::string rows;
        for (const auto& p : presetRows_) rows += (rows.empty() ? "" : ", ") + p->name();
        platform::printDetail("browser shows " + (selectedCollection ? selectedCollection->name() : std::string("nothing")) +
                              ": " + rows);
    }
    // Keep the selected bank's row selected across reloads.
    if (selectedCollection)
        for (size_t i = 0; i < collectionRows_.size(); ++i)
            if (collectionRows_[i]->id() == selectedCollection->id())
                collectionsTable_->selectRow(int(i), false, UITableViewScrollPosition::none);
}

std::optional<int> PresetsPanelViewController::rowOfPreset(int64_t presetNumber) const {
    for (size_t i = 0; i < presetRows_.size(); ++i)
        if (presetRows_[i]->id() == presetNumber) return int(i);
    return std::nullopt;
}

// Does nothing when the selected preset is not in the shown collection, or when the table has
// fewer rows than the copied list.
void PresetsPanelViewController::scrollToSelectedPreset() {
    if (!selectedPreset || !selectedCollection || !presetsTable_) return;
    // The rows skip numbers the pool does not resolve: find the row, not the number's position.
    const auto row = rowOfPreset(selectedPreset->id());
    if (row && *row < presetsTable_->numberOfRows())
        presetsTable_->scrollToRow(*row, UITableViewScrollPosition::middle, true);
}

// --- lists ---

int PresetsPanelViewController::numberOfRows(UITableView& table) {
    if (&table == collectionsTable_) {
        // This is where the row copies are refreshed. The later callbacks check their row against
        // the copy and not against the store, which may have changed in the meantime.
        collectionRows_ = banksDataSource ? banksDataSource->allCollections() : std::vector<PresetCollectionPtr>{};
        return int(collectionRows_.size());
    }
    if (&table == presetsTable_) {
        presetRows_ = selectedCollection ? selectedCollection->presets() : std::vector<PresetPtr>{};
        return int(presetRows_.size());
    }
    return 0;
}

// Returns a new cell on each call. A row outside the copied list gets a blank cell instead of
// reading past the end.
UITableViewCell* PresetsPanelViewController::cellForRow(UITableView& table, int row) {
    if (&table == collectionsTable_) {
        auto* cell = new PresetCollectionCell;
        if (row < 0 || row >= int(collectionRows_.size())) return cell;
        const auto& c = collectionRows_[size_t(row)];
        cell->bankLabelText = c->displayNameWithNumber();
        cell->canEdit = c->canEditBank();
        cell->itemID = c->id();
        cell->itemName = c->name();
        auto shared = self();
        // The delegate pointer shares the page's ownership count, so a cell that holds it weakly
        // cannot reach a destroyed page.
        cell->shareDelegate = std::shared_ptr<PresetCollectionCellShareDelegate>(shared, this);
        cell->updateAppearance();
        const std::optional<int64_t> kept = selectedCollection ? std::optional<int64_t>(selectedCollection->id()) : std::nullopt;
        QPointer<PresetCollectionCell> guard(cell);
        const int64_t id = c->id();
        // The highlight is set from the main queue, after this call has returned the cell. A
        // reload may delete the cell before then, which the guard detects. With no selection kept
        // is empty, and an empty optional never equals an id.
        platform::MainQueue::async([guard, kept, id] {
            if (guard) guard->setSelected(kept == id, false);
        });
        return cell;
    }
    if (&table == presetsTable_) {
        auto* cell = new PresetCell;
        if (!selectedCollection || row < 0 || row >= int(presetRows_.size())) return cell;
        const auto& p = presetRows_[size_t(row)];
        cell->itemID = p->id();
        cell->itemName = p->name();
        // Rows count from 0 and labels from 1, so row 0 holding a preset named Piano reads "1:
        // Piano".
        cell->presetNameLabel()->setText(std::to_string(row + 1) + ": " + p->name());
        auto shared = self();
        cell->delegate = std::shared_ptr<PresetCellDelegate>(shared, this);
        const auto favourites = banksDataSource ? banksDataSource->favoritesBank() : nullptr;
        cell->isFavorite = favourites && favourites->contains(p->id());
        cell->favoriteButton()->setSelected(cell->isFavorite);
        const PresetPtr kept = selectedPreset;
        QPointer<PresetCell> guard(cell);
        const int64_t id = p->id();
        // Compares ids, so the highlight also shows when the loaded preset and the row's preset
        // are different objects with the same number.
        platform::MainQueue::async([guard, kept, id] {
            if (guard) guard->setCellSelected(kept && kept->id() == id);
        });
        return cell;
    }
    return new UITableViewCell;
}

// For collections the answer depends on the row; for presets it is the same for the whole list,
// because the selected collection decides it.
bool PresetsPanelViewController::canEditRow(UITableView& table, int row) {
    if (&table == collectionsTable_)
        return row >= 0 && row < int(collectionRows_.size()) && collectionRows_[size_t(row)]->canEditBank();
    if (&table == presetsTable_) return selectedCollection && selectedCollection->canEditPresets();
    return false;
}

bool PresetsPanelViewController::canMoveRow(UITableView& table, int row) {
    if (&table == collectionsTable_) {
        if (row < 0 || row >= int(collectionRows_.size())) return false;
        auto bank = std::dynamic_pointer_cast<PresetBank>(collectionRows_[size_t(row)]);
        // Being editable is not enough to move a bank: it must also have a MIDI number.
        return bank && bank->canEditBank() && bank->midiNumber().has_value();
    }
    if (&table == presetsTable_) return selectedCollection && selectedCollection->canEditPresets();
    return false;
}

void PresetsPanelViewController::moveRow(UITableView& table, int from, int to) {
    if (&table == collectionsTable_) {
        if (!banksDataSource) return;
        banksDataSource->moveBank(from, to);
        collectionsTable_->reloadData();
        // The reload above covers only the collection list. With "All" selected the preset list is
        // read again as well, along with the selection and the description.
        if (selectedCollection && selectedCollection->name() == "All") {
            refreshSelectedPreset();
            selectCurrentCollection(false);
            reloadBoth();
        }
        return;
    }
    if (&table != presetsTable_) return;
    auto bank = std::dynamic_pointer_cast<PresetBank>(selectedCollection);
    if (!bank || from < 0 || to < 0 || from >= int(presetRows_.size()) || to >= int(presetRows_.size())) return;
    // Rows and the bank's number list differ when the bank lists numbers the pool lacks: move by
    // the positions of the two rows' numbers in that list.
    const auto numbers = bank->presetNumbers();
    const auto position = [&numbers](int64_t number) {
        return int64_t(std::find(numbers.begin(), numbers.end(), number) - numbers.begin());
    };
    const int64_t number = presetRows_[size_t(from)]->id();
    bank->movePreset(number, position(number), position(presetRows_[size_t(to)]->id()));
    // The move changes the bank object, and this writes it out before the rows are read again.
    bank->save();
    presetsTable_->reloadData();
}

void PresetsPanelViewController::commitDelete(UITableView& table, int row) {
    if (&table == collectionsTable_) {
        if (!banksDataSource || row < 0 || row >= int(collectionRows_.size())) return;
        // Worked out before the delete, while the row still refers to the bank that is about to
        // go.
        const bool wasSelected = selectedCollection && collectionRows_[size_t(row)]->id() == selectedCollection->id();
        banksDataSource->deleteBank(row);
        // A deleted bank kept as the selection would be written back by the next save into it.
        if (wasSelected) {
            selectedCollection = banksDataSource->defaultBank();
            // Also covers a missing default bank: the selection is then null, and this call looks
            // for "Starter Bank" instead.
            selectCurrentCollection(false);
        }
        reloadBoth();
        return;
    }
    if (&table != presetsTable_) return;
    if (!selectedCollection || !presetsDataSource || row < 0 || row >= int(presetRows_.size())) return;
    // The list is reloaded only when the data source reports that the preset was deleted.
    if (presetsDataSource->deletePreset(presetRows_[size_t(row)])) presetsTable_->reloadData();
}

void PresetsPanelViewController::didSelectRow(UITableView& table, int row) {
    // Comes before the selection changes. If the description box has focus, losing it reports the
    // text to the delegate, so an edit is handed over before another preset is loaded.
    endEditing();
    if (&table == collectionsTable_) {
        if (row < 0 || row >= int(collectionRows_.size())) return;
        selectedCollection = collectionRows_[size_t(row)];
        presetsTable_->dataSource = this;
        presetsTable_->reloadData();
        collectionsTable_->selectRow(row, true, UITableViewScrollPosition::middle);
        collectionsTable_->reloadData();
        // Selected a second time because the reload just before drops the highlight; this time
        // without animation or scrolling.
        collectionsTable_->selectRow(row, false, UITableViewScrollPosition::none);
        return;
    }
    if (&table != presetsTable_) return;
    if (!selectedCollection || row < 0 || row >= int(presetRows_.size())) return;
    // Set before the delegate is called, so a delegate that reads selectedPreset from the page
    // sees the new choice.
    selectedPreset = presetRows_[size_t(row)];
    if (auto d = delegate.lock()) d->loadPreset(*this, row);
    presetsTable_->reloadData();
    presetsTable_->scrollToRow(row, UITableViewScrollPosition::middle, true);
    refreshDescription();
}

// --- buttons and text ---

void PresetsPanelViewController::newInitButtonHit() {
    if (auto d = delegate.lock()) d->newInitPresetHit(*this);
}

void PresetsPanelViewController::newBankButtonHit() {
    if (auto d = delegate.lock()) d->newBankHit(*this);
}

void PresetsPanelViewController::importButtonHit() {
    if (auto d = delegate.lock()) d->importHit(*this);
}

// Each table flips its own editing state, while reorderSelected_ tracks the button alone. The
// three agree as long as editing mode is changed only through here.
void PresetsPanelViewController::reorderButtonTapped() {
    view();
    presetsTable_->setEditing(!presetsTable_->isEditing(), true);
    collectionsTable_->setEditing(!collectionsTable_->isEditing(), true);
    reorderSelected_ = !reorderSelected_;
    reorder_->title = reorderSelected_ ? "Done" : "Reorder";
    reorder_->setBackgroundColor(reorderSelected_ ? std::optional<QColor>(QColor(70, 90, 120)) : std::nullopt);
}

void PresetsPanelViewController::textViewDidEndEditing(TextViewWithDoneButton& textView) {
    // Clearing the focus below makes the description box call this method again from its
    // focusOutEvent(). The flag stops that inner call, so one edit is reported to the delegate
    // once.
    if (endingEdit_) return;
    endingEdit_ = true;
    if (auto d = delegate.lock()) d->presetDescriptionChanged(trimmedText(textView.toPlainText().toStdString()));
    endEditing();
    endingEdit_ = false;
}

// Clearing the focus is what ends the edit: it leads to textViewDidEndEditing() through the box's
// focus event. Without focus nothing happens.
void PresetsPanelViewController::endEditing() {
    if (description_ && description_->hasFocus()) description_->clearFocus();
}

// --- rows ---

void PresetsPanelViewController::duplicatePresetInOwningBank(int64_t presetNumber) {
    if (!banksDataSource) return;
    auto bank = banksDataSource->getOwningBank(presetNumber);
    if (!bank) return;
    if (bank->duplicatePreset(presetNumber)) bank->save();
    if (presetsTable_) presetsTable_->reloadData();
}

void PresetsPanelViewController::sharePreset(int64_t presetNumber) {
    auto store = std::dynamic_pointer_cast<BanksFromDisk>(banksDataSource);
    if (!selectedCollection || !presetsDataSource) return;
    auto dictionary = presetsDataSource->getDictionary(presetNumber);
    if (!dictionary) return;
    // Used as the file name when the number is not among the rows now shown.
    std::string name = "Preset";
    for (const auto& p : presetRows_)
        if (p->id() == presetNumber) name = p->name();
    // The suffix comes from the store when it is a BanksFromDisk; another kind of collection
    // source gets the standard one.
    auto exported = writeShareExport(*dictionary, name, store ? store->presetSuffix() : "oxalPreset");
    if (!exported) return;
    // The callback keeps its own copy of the export, so it can still delete the file and folder
    // after this method has returned.
    ShareDialog dialog(exported->file, [exported](const platform::URL&) { exported->remove(); }, self());
    dialog.showShareDialog();
}

void PresetsPanelViewController::shareCollection(int64_t collectionID) {
    if (!banksDataSource) return;
    // Looks through the store's current collections and not the copied rows, so an id that has
    // since been deleted exports nothing.
    for (const auto& c : banksDataSource->allCollections()) {
        if (c->id() != collectionID) continue;
        auto exported = writeShareExport(c->dictionary(), c->name(), banksDataSource->bankSuffix());
        if (!exported) return;
        ShareDialog dialog(exported->file, [exported](const platform::URL&) { exported->remove(); }, self());
        dialog.showShareDialog();
        return;
    }
}

// --- rename answers ---

bool PresetsPanelViewController::renamePopup(RenamePopupViewController& popup, const std::string& oldName,
                                             const std::string& newName) {
    const std::string old = trimmedText(oldName), name = trimmedText(newName);
    if (renamingPreset) {
        auto d = delegate.lock();
        if (!d || !d->renameSelectedPreset(*this, name)) return false;
        renamingPreset = false;
        dismissFromItsOwnAction(popup);
        if (presetsTable_) presetsTable_->reloadData();
        return true;
    }
    if (renamingBank) {
        auto d = delegate.lock();
        const bool renamed = d && d->renameSelectedBank(*this, name);
        // An unchanged name closes the popup even when the delegate refuses it. With old name
        // "Keys" and answer " Keys ", both trim to "Keys", so a refusal does not matter; "Keys 2"
        // needs the delegate to accept.
        if (name != old && !renamed) return false;
        renamingBank = false;
        dismissFromItsOwnAction(popup);
        if (collectionsTable_) reloadBoth();
        return true;
    }
    return false;
}

// Both flags are cleared, so a later answer is not taken for the rename that was cancelled here.
void PresetsPanelViewController::renamePopupDidCancel(RenamePopupViewController& popup) {
    renamingPreset = false;
    renamingBank = false;
    dismissFromItsOwnAction(popup);
}

}  // namespace tessaly
