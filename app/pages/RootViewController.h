#pragma once
// The root of the instrument's interface, the same in the application and the plug-in: the header
// over a body area that shows one page at a time. Pages are made on first use and stay in the
// body underneath one another; every show binds the page to the model's parameter tree again.
//
// Ownership runs one way: the root holds its header, pages, notifier and model; they point back
// only weakly, so dropping the root frees them all.
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "app/pages/AboutPanel.h"
#include "app/pages/Header.h"
#include "app/pages/EffectsPanel.h"
#include "app/pages/Headsup.h"
#include "app/pages/LayerPanel.h"
#include "app/pages/MainPanel.h"
#include "app/pages/PagesModel.h"
#include "app/pages/PresetStore.h"
#include "app/pages/PresetsPanel.h"
#include "app/pages/Shell.h"
#include "platform/ui/ViewController.h"

namespace tessaly {

class AudioUnitViewController : public platform::UIViewController,
                                public HeaderVCDelegate,
                                public PresetsPanelDelegate,
                                public PresetsPanelDescriptionDataSource,
                                public RenamePopupDelegate {
public:
    static constexpr double kWidth = 1280, kHeight = 800;
    // The model the pages talk to; the heads-up timings take the default clock and main queue
    // unless given.
    explicit AudioUnitViewController(std::shared_ptr<PagesModel> model, HeadsupTimings::Clock clock = {},
                                     HeadsupTimings::Schedule schedule = {});
    ~AudioUnitViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    // The root going off screen (its window closing): the visible page is told it disappears.
    void viewWillDisappear(bool animated);
    // Segues: "headerSegue" keeps its destination as the header (none when it is not one) and
    // the page segues need nothing; any other identifier is printed and not prepared.
    void prepare(UIStoryboardSegue& segue);
    SegueRegistry& segues() { return segues_; }

    const std::shared_ptr<PagesModel>& model() const { return model_; }
    const std::shared_ptr<HeaderViewController>& headerPanel() const { return header_; }
    const std::shared_ptr<HeadsupNotifier>& headsupNotifier() const { return notifier_; }
    const std::shared_ptr<HeadsupTimings>& headsupTimings() const { return timings_; }
    platform::UIView* bodyView() const { return body_; }
    platform::UIViewController* visiblePanel() const { return visible_.get(); }

    // Made on first use; the first use also queues a show of the page.
    const std::shared_ptr<MainPanelViewController>& mainPanel();
    const std::shared_ptr<MorePanelViewController>& morePanel();
    const std::shared_ptr<FXPanelViewController>& fxPanel();
    const std::shared_ptr<AboutViewController>& aboutPanel();
    // Makes the page the visible one, on the main queue.
    void showPanel(std::shared_ptr<platform::UIViewController> page);

    // HeaderVCDelegate. Pages not built yet are dropped.
    void showMainPanel() override;
    void showMorePanel() override;
    void showFXPanel() override;
    void showAboutPanel() override;
    void showPresetsPanel() override;
    void loadRandomPreset() override;
    void loadPreviousPreset() override;
    void loadNextPreset() override;
    void showSavePopup(const std::string& oldName) override;

    // --- presets ---
    // Builds the preset store in the container's "Presets" folder (none, with the set-up
    // message, when a location is missing) and hands it to the model and the browser.
    void setUpBankStore(const PresetStoreLocations& locations);
    // The application's start: with no preset loaded yet, the first one the browser lists is
    // loaded (the plug-in leaves that to its host's saved state). True when one was.
    bool loadFirstPresetIfNoneLoaded();
    // Reads the store's folder again (another program may have written it) keeping the selection.
    void reloadBankStore();
    const std::shared_ptr<BanksFromDisk>& localPresetBanks() const { return store_; }
    // Why there is no store (or why it cannot save), with how to mend it; empty when all is well.
    const std::string& presetStoreProblem() const { return storeProblem_; }
    const std::shared_ptr<PresetsPanelViewController>& presetsPanel();
    // Previous and next preset of the browser's selected collection, by its rows.
    std::pair<PresetPtr, PresetPtr> neighbourPresets();
    // Checks and imports picked files; refusals are collected into one alert.
    void documentPicker(const std::vector<std::string>& paths);
    // The refusal texts of the last import (empty when everything came in).
    const std::vector<std::string>& lastImportRefusals() const { return importRefusals_; }
    // PresetsPanelDelegate and its description source.
    void newInitPresetHit(PresetsPanelViewController& page) override;
    void newBankHit(PresetsPanelViewController& page) override;
    void importHit(PresetsPanelViewController& page) override;
    void loadPreset(PresetsPanelViewController& page, int64_t atIndex) override;
    bool renameSelectedPreset(PresetsPanelViewController& page, const std::string& newName) override;
    bool renameSelectedBank(PresetsPanelViewController& page, const std::string& newName) override;
    void presetDescriptionChanged(const std::string& text) override;
    std::string currentPresetDescription() const override;
    // Save-as from the header's "Save Preset" popup.
    bool renamePopup(RenamePopupViewController& popup, const std::string& oldName, const std::string& newName) override;
    void renamePopupDidCancel(RenamePopupViewController& popup) override;

private:
    void connectDelegates();
    void connectPresetsPanel();
    void browserRefresh();
    // Shows the store's problem on the heads-up line and, with a title, in an alert.
    void tellStoreProblem(const std::string& alertTitle);
    bool stepPreset(bool next);
    void schedulePanel(std::shared_ptr<platform::UIViewController> page);
    // The unit's allocation and preset-list changes, heard on the main queue.
    void observeUnit();
    void audioUnitAllocated();
    std::shared_ptr<void> unitHooks_;
    SegueRegistry segues_;
    std::shared_ptr<PagesModel> model_;
    std::shared_ptr<HeaderViewController> header_;
    std::shared_ptr<HeadsupNotifier> notifier_;
    std::shared_ptr<HeadsupTimings> timings_;
    std::shared_ptr<MainPanelViewController> main_;
    std::shared_ptr<MorePanelViewController> more_;
    std::shared_ptr<FXPanelViewController> fx_;
    std::shared_ptr<AboutViewController> about_;
    std::shared_ptr<platform::UIViewController> visible_;
    std::shared_ptr<PresetsPanelViewController> presets_;
    std::shared_ptr<BanksFromDisk> store_;
    std::optional<BanksFromDisk::Configuration> storeConfiguration_;
    std::string storeProblem_;
    std::vector<std::string> importRefusals_;
    std::shared_ptr<void> texts_;
    platform::UIView* body_ = nullptr;
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace tessaly
