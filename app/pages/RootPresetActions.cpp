// The root's preset and bank actions: the store, the header's stepping, the browser's requests,
// import, and save-as from the header's popup.
#include <stdlib.h>

#include <QFileDialog>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/pages/PresetImport.h"
#include "app/pages/RootViewController.h"
#include "app/pages/Shell.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

namespace tessaly {

namespace {

// The cast keeps bytes above 127 from reaching std::tolower as negative values, for which its
// behaviour is undefined.
std::string lowered(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A save that did not happen: printed, and told over the popup, which stays for another try.
// The alert's one line holds the reason only (the popup still shows the name).
std::string sentence(std::string text) {
    // The empty case must leave first, because text[0] and back() need at least one character.
    // "there is no preset store" becomes "There is no preset store."
    if (text.empty()) return text;
    text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.back() != '.') text += ".";
    return text;
}

// A save that did not happen: printed, and told over the popup, which stays for another try
// with the reason under the name.
bool refuseSave(RenamePopupViewController& popup, const std::string& name, const std::string& why) {
    // The reason has to be stored before this returns: saveButtonPressed reads it as soon as the
    // delegate answers false. The fixed false lets renamePopup return this call directly.
    platform::print("could not save preset " + name + ": " + why);
    popup.setRefusalReason(sentence(why));
    showAlert(popup, "Could Not Save Preset", sentence(why));
    return false;
}

// A cancelled dialog gives an empty list, which importHit takes as nothing to do.
std::vector<std::string> pickFromDialog() {
    std::vector<std::string> out;
    for (const auto& f : QFileDialog::getOpenFileNames(nullptr, "Import Presets or Banks"))
        out.push_back(f.toStdString());
    return out;
}

}  // namespace

// Makes the browser on first use. The member is assigned before the wiring because
// connectPresetsPanel returns at once while presets_ is null.
const std::shared_ptr<PresetsPanelViewController>& AudioUnitViewController::presetsPanel() {
    if (!presets_) {
        presets_ = std::make_shared<PresetsPanelViewController>();
        connectPresetsPanel();
    }
    return presets_;
}

// Points the browser at the current store and model, so it has to run again whenever store_ is
// replaced; otherwise the browser would go on reading the old one. The delegate pointers share
// ownership with this controller but point at its base class parts. shared_from_this needs a
// shared_ptr owner, so this cannot be called from the constructor.
void AudioUnitViewController::connectPresetsPanel() {
    if (!presets_) return;
    auto self = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    presets_->loadedPresetDataSource = model_;
    presets_->presetsDataSource = store_;
    presets_->banksDataSource = store_;
    presets_->delegate = std::shared_ptr<PresetsPanelDelegate>(self, static_cast<PresetsPanelDelegate*>(this));
    presets_->descriptionDataSource =
        std::shared_ptr<PresetsPanelDescriptionDataSource>(self, static_cast<PresetsPanelDescriptionDataSource*>(this));
}

// Makes the store, hands it to the model and then wires the browser. A problem text and a working
// store can exist together, so the two are tested separately. The explicit connectPresetsPanel is
// for a browser made earlier, which presetsPanel() returns without wiring it again.
void AudioUnitViewController::setUpBankStore(const PresetStoreLocations& locations) {
    observeUnit();
    storeConfiguration_ = bankStoreConfiguration(locations, &storeProblem_);
    store_ = storeConfiguration_ ? BanksFromDisk::create(*storeConfiguration_) : nullptr;
    if (store_ && !storeProblem_.empty()) platform::print("Presets: " + storeProblem_);
    model_->setPresetStore(store_);
    presetsPanel();
    connectPresetsPanel();
    // The header steps through the browser's collection from the start: select it now.
    presets_->view();
    presets_->refreshSelectedPreset();
    presets_->selectCurrentCollection(false);
    presets_->reloadBoth();
    // The empty title gives the heads-up line without an alert.
    if (!storeProblem_.empty()) tellStoreProblem({});
}

// Returns true only when this call loaded a preset. A missing store, a preset already loaded, no
// selected collection, an empty collection and a failed load all give false.
bool AudioUnitViewController::loadFirstPresetIfNoneLoaded() {
    if (!store_ || model_->currentPresetName()) return false;
    view();  // the heads-up line hears the load only once the pages exist
    const auto& page = presetsPanel();
    if (!page->selectedCollection) return false;
    const auto rows = page->selectedCollection->presets();
    if (rows.empty() || !model_->loadStorePreset(rows.front())) return false;
    browserRefresh();
    return true;
}

void AudioUnitViewController::tellStoreProblem(const std::string& alertTitle) {
    // The line is short: the whole story goes to the alert.
    if (notifier_) notifier_->show(store_ ? "Presets cannot be saved - click for details" : "No presets - click for details");
    if (!alertTitle.empty()) showAlert(*this, alertTitle, sentence(storeProblem_));
}

// Reads the banks from disk again with the saved configuration. The new store is swapped in only
// once it has been made, so a failed read leaves the old one in use. After the swap both the model
// and the browser must be given the new store.
void AudioUnitViewController::reloadBankStore() {
    if (!storeConfiguration_) return;
    auto fresh = BanksFromDisk::create(*storeConfiguration_);
    if (!fresh) return;
    store_ = std::move(fresh);
    model_->setPresetStore(store_);
    connectPresetsPanel();
    // The selection is kept by id; the next selectCurrentCollection takes the fresh objects.
    if (presets_ && presets_->selectedPreset) {
        // The id is copied out before the pointer is cleared. If no preset in the fresh store has
        // it, the selection stays null instead of pointing at an object of the old store.
        const int64_t id = presets_->selectedPreset->id();
        presets_->selectedPreset = nullptr;
        for (const auto& p : store_->presets())
            if (p->id() == id) presets_->selectedPreset = p;
    }
}

// Brings the browser in line with the model and store; callers may use it before the browser
// exists, when it does nothing.
void AudioUnitViewController::browserRefresh() {
    if (!presets_) return;
    presets_->refreshSelectedPreset();
    presets_->selectCurrentCollection(false);
    presets_->reloadBoth();
}

// Rereads the store at each opening, so changes made on disk show up. With a store a problem gives
// just the heads-up line; without one the "No Presets" alert comes too. The showing itself is
// posted, and the block holds the page strongly but this controller weakly.
void AudioUnitViewController::showPresetsPanel() {
    if (!storeProblem_.empty()) tellStoreProblem(store_ ? "" : "No Presets");
    reloadBankStore();
    auto page = presetsPanel();
    browserRefresh();
    std::weak_ptr<AudioUnitViewController> weak = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    postToMain<AudioUnitViewController>(weak, [page](AudioUnitViewController& self) {
        self.showPanel(page);
        page->viewWillAppear();
    });
}

// --- the header's stepping ---

void AudioUnitViewController::loadRandomPreset() {
    if (!store_) {
        // Without a store the header steps through the unit's own preset list.
        const auto names = model_->presetNames();
        if (names.empty()) return;
        // The distribution includes both ends, hence size() - 1. The empty list has to be ruled
        // out first, since 0 - 1 wraps round to a huge index.
        model_->loadPreset(std::uniform_int_distribution<size_t>(0, names.size() - 1)(random_));
        return;
    }
    // The draw is over the store's whole pool, not the selected collection, so the browser's
    // selection is brought up to date afterwards.
    const auto all = store_->presets();
    if (all.empty()) return;
    model_->loadStorePreset(all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(random_)]);
    if (!presets_) return;
    presets_->selectCurrentCollection(true);
    browserRefresh();
}

// Gives the presets before and after the selected one, as {previous, next}, wrapping at both ends.
// Both are null when there is no browser, no collection or no row.
std::pair<PresetPtr, PresetPtr> AudioUnitViewController::neighbourPresets() {
    if (!presets_ || !presets_->selectedCollection) return {};
    // The rows the browser shows (numbers the pool lacks are not rows): one index space.
    const auto rows = presets_->selectedCollection->presets();
    if (rows.empty()) return {};
    const size_t n = rows.size();
    std::optional<size_t> at;
    if (presets_->selectedPreset)
        for (size_t i = 0; i < n && !at; ++i)
            if (rows[i]->id() == presets_->selectedPreset->id()) at = i;
    // With nothing selected in these rows, stepping forward starts at the first row and stepping
    // back at the last.
    if (!at) return {rows[n - 1], rows[0]};
    // Adding n before subtracting keeps the unsigned index from going below zero. With 5 rows and
    // row 0 selected, previous is (0 + 5 - 1) % 5 = 4 and next is 1.
    return {rows[(*at + n - 1) % n], rows[(*at + 1) % n]};
}

// Without a store the step is over the unit's own list by index, with the same wrapping: of 3
// presets, next from 2 gives 0 and previous from 0 gives 2. The result tells whether a preset was
// loaded.
bool AudioUnitViewController::stepPreset(bool next) {
    if (!store_) {
        const size_t count = model_->presetNames().size();
        if (count == 0) return false;
        const auto current = model_->currentPresetIndex();
        if (next) return model_->loadPreset(current ? (*current + 1) % count : 0);
        return model_->loadPreset(current ? (*current + count - 1) % count : count - 1);
    }
    const auto [previous, following] = neighbourPresets();
    const auto& preset = next ? following : previous;
    // This also covers a missing browser, for which neighbourPresets gives nulls, so presets_ can
    // be used below.
    if (!preset) return false;
    const bool loaded = model_->loadStorePreset(preset);
    browserRefresh();
    presets_->scrollToSelectedPreset();
    return loaded;
}

void AudioUnitViewController::loadPreviousPreset() { stepPreset(false); }

void AudioUnitViewController::loadNextPreset() { stepPreset(true); }

// --- the browser's requests ---

void AudioUnitViewController::loadPreset(PresetsPanelViewController& page, int64_t atIndex) {
    const auto& rows = page.presetRows();
    // The negative test comes first because the index is cast to size_t for the lookup, where -1
    // would become a huge number.
    if (!page.selectedCollection || atIndex < 0 || atIndex >= int64_t(rows.size())) {
        platform::print("no active bank");
        return;
    }
    model_->loadStorePreset(rows[size_t(atIndex)]);
}

void AudioUnitViewController::newBankHit(PresetsPanelViewController& page) {
    // A missing store and a failed creation both end as null and share one message.
    auto bank = store_ ? store_->createNewBank("New Bank") : nullptr;
    if (!bank) {
        platform::print(std::string("could not create new bank in newBankHit(_:) from ") + __FILE__);
        return;
    }
    bank->save();
    // Only the id goes into the posted block. The row is looked up there, after the table has
    // reloaded, so the position matches the list as it then stands.
    const int64_t id = bank->id();
    std::weak_ptr<PresetsPanelViewController> weak = std::static_pointer_cast<PresetsPanelViewController>(page.shared_from_this());
    postToMain<PresetsPanelViewController>(weak, [id](PresetsPanelViewController& p) {
        auto* table = p.collectionsTableView();
        table->reloadData();
        // The row is the new bank's position in the list, found by its id.
        const auto& rows = p.collectionRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->id() == id && int(i) < table->numberOfRows()) {
                table->selectRow(int(i), false, UITableViewScrollPosition::middle);
                // The page is told of the selection by hand, so that it acts on the new bank as
                // well as marking its row.
                p.didSelectRow(*table, int(i));
                return;
            }
    });
}

void AudioUnitViewController::newInitPresetHit(PresetsPanelViewController& page) {
    // The starting preset is read from the store's file at each press. If the bank, the store, the
    // file or the adding fails, the browser is left as it was.
    auto target = page.targetBank();
    if (!target || !store_) return;
    auto initial = readDictionary(store_->initPresetURL());
    if (!initial || !store_->addNewPreset(*initial, target)) return;
    browserRefresh();
}

void AudioUnitViewController::importHit(PresetsPanelViewController&) {
    // A chooser set in PresetFileDialogs::choose takes the place of the file dialog.
    const auto& choose = PresetFileDialogs::choose ? PresetFileDialogs::choose : pickFromDialog;
    const auto picked = choose();
    if (!picked.empty()) documentPicker(picked);
}

// Handles each path by itself: a refused file is noted and the loop goes on, so one bad file does
// not stop the others. The refusals are cleared at the start and told together in one alert at the
// end.
void AudioUnitViewController::documentPicker(const std::vector<std::string>& paths) {
    importRefusals_.clear();
    const std::string bankSuffix = lowered("oxalPresetBank"), presetSuffix = lowered("oxalPreset");
    for (const auto& path : paths) {
        const std::string file = std::filesystem::path(path).filename().string();
        auto refuse = [this, &file](const std::string& why) { importRefusals_.push_back(file + ": " + why); };
        std::string ext = std::filesystem::path(path).extension().string();
        // extension() includes the dot, so it is cut off: "Lead.OXALPRESET" gives "oxalpreset". A
        // file without an extension keeps the empty string, on which substr(1) would throw, and is
        // refused below.
        ext = lowered(ext.empty() ? ext : ext.substr(1));
        if (ext != bankSuffix && ext != presetSuffix) {
            refuse("not a preset or bank file");
            continue;
        }
        if (!store_) {
            refuse("there is no preset store");
            continue;
        }
        // From here on the checked copy and its dictionary are used in place of the picked path.
        // They are read only after the error has been found empty.
        auto checked = checkedImportCopy(path);
        if (!checked.error.empty()) {
            refuse(checked.error);
            continue;
        }
        const platform::URL copy(checked.copy->file);
        if (ext == bankSuffix) {
            // Each step of this chain runs only if the one before it passed, so a file gets at
            // most one refusal.
            if (!PresetDictionaryConverter::make(*checked.dictionary)) refuse("not a bank file");
            else if (auto bank = store_->importBank(copy)) bank->save();
            else refuse("the bank could not be added");
        } else {
            // With a browser the preset goes to the bank it names as target; before one exists it
            // goes to the store's default bank.
            auto target = presets_ ? presets_->targetBank() : store_->defaultBank();
            if (!isValidPresetDictionary(*checked.dictionary)) refuse("not a preset file");
            else if (!target) refuse("there is no bank to add it to");
            else if (bool bankFailed = false; !store_->addNewPreset(*checked.dictionary, target, &bankFailed))
                refuse(bankFailed ? "the bank could not be written" : "the preset could not be added");
        }
    }
    // Refreshed even when some files were refused, as others may have been added.
    browserRefresh();
    if (importRefusals_.empty()) return;
    std::string message;
    for (const auto& r : importRefusals_) {
        platform::print("import refused: " + r);
        message += (message.empty() ? "" : "\n") + r;
    }
    showAlert(*this, "Some files were not imported", message);
}

bool AudioUnitViewController::renameSelectedPreset(PresetsPanelViewController& page, const std::string& newName) {
    if (!page.selectedPreset || !store_) return false;
    return store_->renamePreset(page.selectedPreset->id(), newName).has_value();
}

bool AudioUnitViewController::renameSelectedBank(PresetsPanelViewController& page, const std::string& newName) {
    // The cast gives null for a collection that is not a PresetBank, and the rename is then
    // refused.
    auto bank = std::dynamic_pointer_cast<PresetBank>(page.selectedCollection);
    if (!bank || !store_) return false;
    // renameBank takes a position in allCollections, so the id is turned into one: a bank found
    // third in that list is passed as 2.
    const auto all = store_->allCollections();
    std::optional<int64_t> at;
    for (size_t i = 0; i < all.size() && !at; ++i)
        if (all[i]->id() == bank->id()) at = int64_t(i);
    if (!at) return false;
    const bool renamed = store_->renameBank(*at, newName).has_value();
    // The old place must be read before save(), which gives the new one. The old file is removed
    // only when both are known and their paths differ; if save() gives no place, the old file
    // stays.
    const auto oldURL = bank->saveURL();
    const auto newURL = bank->save();
    if (oldURL && newURL && oldURL->path() != newURL->path()) {
        std::error_code ec;
        // The error_code form does not throw. A file that cannot be deleted is printed and leaves
        // the result of the rename as it is.
        std::filesystem::remove(oldURL->path(), ec);
        if (ec) platform::print("could not delete old bank at " + oldURL->absoluteString() + ": " + ec.message());
    }
    return renamed;
}

std::string AudioUnitViewController::currentPresetDescription() const { return model_->presetDescription(); }

// Trimmed by the same rule as names, Unicode white space included.
void AudioUnitViewController::presetDescriptionChanged(const std::string& text) {
    model_->setPresetDescription(trimmedName(text));
}

// --- save-as ---

void AudioUnitViewController::showSavePopup(const std::string& oldName) {
    // No box to type a name into when nothing can keep it.
    if (!store_ && !storeProblem_.empty()) return tellStoreProblem("Could Not Save Preset");
    auto self = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    presentRenamePopup("Save Preset", oldName, std::shared_ptr<RenamePopupDelegate>(self, static_cast<RenamePopupDelegate*>(this)),
                       *this);
}

// Answers the popup's Save. An unchanged name that belongs to a user preset overwrites that
// preset; any other name must be unused and makes a new one. True is returned only after finish
// has dismissed the popup, and each refusal leaves it open.
bool AudioUnitViewController::renamePopup(RenamePopupViewController& popup, const std::string& oldName,
                                          const std::string& newName) {
    // Nothing to save into, or no state to save: the popup stays (it never reports a save that
    // did not happen).
    if (!store_) return refuseSave(popup, newName, "there is no preset store");
    // Negative ids are the user's presets, the ones that may be overwritten. An id of 0 goes into
    // neither list, so such a preset takes no part in the name checks below.
    std::vector<PresetPtr> negative, positive;
    for (const auto& p : store_->presets()) {
        if (p->id() < 0) negative.push_back(p);
        if (p->id() >= 1) positive.push_back(p);
    }
    auto state = model_->currentStatePreset();
    // The popup is captured by reference, so this must be called before renamePopup returns. The
    // selection is set before the browser is refreshed and scrolled to it.
    const auto finish = [this, &popup](const PresetPtr& saved) {
        dismissFromItsOwnAction(popup);
        model_->loadStorePreset(saved);
        if (presets_) {
            presets_->selectedPreset = saved;
            browserRefresh();
            presets_->selectCurrentCollection(false);
            presets_->scrollToSelectedPreset();
        }
    };
    // The same name again: the current sound replaces the user preset of that name.
    if (newName == oldName) {
        PresetPtr existing;
        for (const auto& p : negative)
            if (p->name() == oldName) {
                existing = p;
                break;
            }
        if (existing) {
            PresetBankPtr bank;
            for (const auto& b : store_->userBanks())
                if (b->contains(oldName)) {
                    bank = b;
                    break;
                }
            // Without a bank or a state the code falls through. The existing preset then turns up
            // in the search for duplicates below, and the save is refused as a name already taken.
            if (bank && state) {
                // Taking over the existing name and id is what makes this a replacement rather
                // than a second preset.
                state->setName(existing->name());
                state->setId(existing->id());
                // The bank lists it already: only the preset's own file changes.
                auto saved = store_->savePreset(state);
                if (!saved) return refuseSave(popup, newName, storeProblem_.empty() ? "the store could not write it" : storeProblem_);
                finish(saved);
                return true;
            }
        }
    }
    // The match is exact, so "lead" and "Lead" are different names. No reason is set here, so the
    // popup shows its own kRefusal text.
    for (const auto* list : {&negative, &positive})
        for (const auto& p : *list)
            if (p->name() == newName) {
                platform::print("already have a preset named " + newName);
                return false;
            }
    if (!state || !state->dictionary()) return refuseSave(popup, newName, "the instrument gave no state");
    PresetBankPtr target;
    bool toDefault = false;
    // The browser's selected collection is used only if it is a bank that can be edited; otherwise
    // the preset goes to the default bank.
    if (auto bank = presets_ ? std::dynamic_pointer_cast<PresetBank>(presets_->selectedCollection) : nullptr;
        bank && bank->canEditBank()) {
        target = bank;
    } else {
        target = store_->defaultBank();
        toDefault = true;
    }
    if (!target) return refuseSave(popup, newName, "there is no bank to save it in");
    // The name has to be set before dictionary() is read for the store.
    state->setName(newName);
    bool bankFailed = false;
    auto saved = store_->addNewPreset(*state->dictionary(), target, &bankFailed);
    // The most specific reason wins: the failed bank file first, then a known store problem, then
    // the general text.
    if (!saved)
        return refuseSave(popup, newName,
                          bankFailed              ? "its bank could not be written"
                          : storeProblem_.empty() ? "the store could not write it"
                                                  : storeProblem_);
    // Moves the browser to the default bank before finish refreshes it, so that the new preset is
    // among the rows shown.
    if (toDefault && presets_) presets_->selectedCollection = target;
    finish(saved);
    return true;
}

void AudioUnitViewController::renamePopupDidCancel(RenamePopupViewController& popup) { dismissFromItsOwnAction(popup); }

}  // namespace tessaly
