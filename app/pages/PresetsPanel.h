#pragma once
// The Presets page: the banks and views on one side, the presets of the selected one on the
// other, the loaded preset's description, and buttons for a new preset, a new bank, import and
// reorder mode. It edits the store through its collection source; the heavier operations go to
// its owner.
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/PagesModel.h"
#include "app/pages/PresetRows.h"
#include "app/pages/RenamePopup.h"
#include "app/pages/ShareDialog.h"
#include "app/pages/TableView.h"
#include "presets/PresetBankCollection.h"

namespace faro {
class RoundedUIButton;
}

namespace tessaly {

class PresetsPanelViewController;

// Dismisses a popup from inside its own button's action: the popup lives until the action and
// its event have returned.
void dismissFromItsOwnAction(platform::UIViewController& popup);

class PresetsPanelDelegate {
public:
    virtual ~PresetsPanelDelegate() = default;
    virtual void newInitPresetHit(PresetsPanelViewController& page) = 0;
    virtual void newBankHit(PresetsPanelViewController& page) = 0;
    virtual void importHit(PresetsPanelViewController& page) = 0;
    // A row of the page's selected collection.
    virtual void loadPreset(PresetsPanelViewController& page, int64_t atIndex) = 0;
    virtual bool renameSelectedPreset(PresetsPanelViewController& page, const std::string& newName) = 0;
    virtual bool renameSelectedBank(PresetsPanelViewController& page, const std::string& newName) = 0;
    virtual void presetDescriptionChanged(const std::string& text) = 0;
};

class PresetsPanelDescriptionDataSource {
public:
    virtual ~PresetsPanelDescriptionDataSource() = default;
    virtual std::string currentPresetDescription() const = 0;
};

// An export for the share sheet: the file inside a folder made for this share alone, so nothing
// that was there before is overwritten or removed.
struct ShareExport {
    platform::URL file;
    platform::URL folder;
    // Removes the file and its folder; false (with the reason printed) when that failed.
    bool remove() const;
};
// Writes the dictionary as `name`.`suffix` into a fresh folder under the temporary directory.
std::optional<ShareExport> writeShareExport(const platform::PlistDictionary& dictionary, const std::string& name,
                                            const std::string& suffix);

class PresetsPanelViewController : public platform::UIViewController,
                                   public UITableViewDataSource,
                                   public UITableViewDelegate,
                                   public UITextViewDidEndEditing,
                                   public PresetCellDelegate,
                                   public PresetCollectionCellShareDelegate,
                                   public RenamePopupDelegate {
public:
    static constexpr const char* kStoryboard = "PresetsPanel";
    static constexpr double kRowHeight = 44;
    PresetsPanelViewController();
    ~PresetsPanelViewController() override;

    // References the owner sets.
    std::weak_ptr<PagesModel> loadedPresetDataSource;
    std::shared_ptr<PresetsDataSource> presetsDataSource;
    std::shared_ptr<PresetBankCollection> banksDataSource;
    std::weak_ptr<PresetsPanelDelegate> delegate;
    std::weak_ptr<PresetsPanelDescriptionDataSource> descriptionDataSource;

    // Page state.
    PresetCollectionPtr selectedCollection;
    PresetPtr selectedPreset;
    bool renamingPreset = false;
    bool renamingBank = false;
    // Where new and imported presets go: the selected bank when editable, else the default bank.
    PresetBankPtr targetBank() const;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear();

    void refreshSelectedPreset();
    void refreshDescription();
    void selectCurrentCollection(bool followLoadedPreset);
    void scrollToSelectedPreset();
    void reloadBoth();
    // The rows as the lists show them (read once per reload).
    const std::vector<PresetCollectionPtr>& collectionRows() const { return collectionRows_; }
    const std::vector<PresetPtr>& presetRows() const { return presetRows_; }
    // The row of the preset list that shows this preset number, or none.
    std::optional<int> rowOfPreset(int64_t presetNumber) const;

    // Buttons and text.
    void newInitButtonHit();
    void newBankButtonHit();
    void importButtonHit();
    void reorderButtonTapped();
    void textViewDidEndEditing(TextViewWithDoneButton& textView) override;
    void endEditing();

    // Rows.
    void duplicatePresetInOwningBank(int64_t presetNumber) override;
    // Share exports of a preset and of a collection; the sheet's end removes them.
    void sharePreset(int64_t presetNumber);
    void shareCollection(int64_t collectionID);

    // RenamePopupDelegate.
    bool renamePopup(RenamePopupViewController& popup, const std::string& oldName, const std::string& newName) override;
    void renamePopupDidCancel(RenamePopupViewController& popup) override;

    // The lists.
    int numberOfRows(UITableView& table) override;
    UITableViewCell* cellForRow(UITableView& table, int row) override;
    bool canEditRow(UITableView& table, int row) override;
    bool canMoveRow(UITableView& table, int row) override;
    void moveRow(UITableView& table, int from, int to) override;
    void commitDelete(UITableView& table, int row) override;
    void didSelectRow(UITableView& table, int row) override;
    double heightForRow(UITableView&, int) override { return kRowHeight; }

    UITableView* presetsTableView() const { return presetsTable_; }
    UITableView* collectionsTableView() const { return collectionsTable_; }
    TextViewWithDoneButton* descriptionTextView() const { return description_; }
    faro::RoundedUIButton* newInitButton() const { return newInit_; }
    faro::RoundedUIButton* newBankButton() const { return newBank_; }
    faro::RoundedUIButton* importButton() const { return import_; }
    faro::RoundedUIButton* reorderButton() const { return reorder_; }
    bool reorderButtonSelected() const { return reorderSelected_; }

private:
    std::shared_ptr<PresetsPanelViewController> self();
    // The views may go first (with the root's view), so they are held by guards.
    QPointer<UITableView> presetsTable_;
    QPointer<UITableView> collectionsTable_;
    QPointer<TextViewWithDoneButton> description_;
    faro::RoundedUIButton *newInit_ = nullptr, *newBank_ = nullptr, *import_ = nullptr, *reorder_ = nullptr;
    bool reorderSelected_ = false;
    bool endingEdit_ = false;
    std::vector<PresetCollectionPtr> collectionRows_;
    std::vector<PresetPtr> presetRows_;
};

}  // namespace tessaly
