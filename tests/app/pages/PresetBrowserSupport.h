#pragma once
// The preset browser over the real instrument and a real store: an asset root with the init
// preset and built-in banks, a shared container in a scratch folder, and the root that builds
// the store there.
#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/PresetImport.h"
#include "app/pages/RootViewController.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"
#include "tests/testsupport/instrument/PresetFiles.h"
#include "tests/testsupport/platform/ui/WindowClicks.h"

namespace testsupport {

using namespace tessaly;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

inline void pumpQueueAndEvents() {
    for (int i = 0; i < 6; ++i) {
        platform::MainQueue::pump();
        QCoreApplication::processEvents();
    }
}

// Fails the atomic writes of files ending in `suffix` (every write when empty) while it lives,
// as a full disk does.
struct FailingWrites {
    explicit FailingWrites(std::string suffix = {}) {
        platform::setAtomicWriteFailureHook([suffix](const platform::URL& url) {
            const auto& path = url.path();
            const bool hit = path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
            return hit ? ENOSPC : 0;
        });
    }
    ~FailingWrites() { platform::setAtomicWriteFailureHook(nullptr); }
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;
};

// Whether a presented controller (an alert) shows the text in one of its labels, whatever the
// capitals.
inline bool shows(platform::UIViewController* controller, std::string text) {
    if (!controller) return false;
    const auto lower = [](std::string t) {
        for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    text = lower(text);
    for (auto* child : controller->view()->findChildren<QWidget*>())
        if (auto* label = dynamic_cast<platform::UILabel*>(child); label && lower(label->text()).find(text) != std::string::npos)
            return true;
    return false;
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct BrowserOptions {
    bool starterBank = true;
    std::vector<std::string> starterPresets = {"Glass Keys", "Warm Pad", "Night Bass"};
};

// The asset root and container, shared by every root made over them (two roots in two
// processes share one container).
struct BrowserFiles {
    explicit BrowserFiles(oxal::OxalSynth_AudioUnit& unit, BrowserOptions options = {}) {
        writePlistFile(assets.path("initPreset.oxalPreset"), instrumentPreset(unit, 0, "Init", 0.5f));
        if (options.starterBank) {
            std::vector<PlistDictionary> presets;
            for (size_t i = 0; i < options.starterPresets.size(); ++i)
                presets.push_back(instrumentPreset(unit, int64_t(i) + 1, options.starterPresets[i], 0.1f * float(i + 1)));
            writePlistFile(assets.path("PresetBanks/StarterBank.oxalPresetBank"), bankFile(100, "Starter Bank", presets));
        }
        writePlistFile(assets.path("PresetBanks/KeysBank.oxalPresetBank"),
                       bankFile(101, "Keys", {instrumentPreset(unit, 1, "Tine Piano", 0.7f)}));
    }
    PresetStoreLocations locations() const {
        return {platform::URL(container.root().string()), "group.test.browser", assets.bundle()};
    }
    std::string storeFolder() const { return container.path("Presets"); }
    testsupport::InstrumentAssets assets;
    testsupport::ScratchDir container{"browser-container"};
};

struct Browser {
    explicit Browser(BrowserOptions options = {}, const BrowserFiles* shared = nullptr)
        : own(shared ? std::unique_ptr<BrowserFiles>() : std::make_unique<BrowserFiles>(*unit, options)),
          files(shared ? *shared : *own) {
        platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES);
    }
    ~Browser() {
        PresetFileDialogs::choose = nullptr;
        platform::ImageResources::setRoot({});
    }
    std::unique_ptr<testsupport::InstrumentAssets> soundAssets = std::make_unique<testsupport::InstrumentAssets>();
    std::shared_ptr<oxal::Conductor> conductor = oxal::Conductor::create({soundAssets->root()});
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit =
        std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    std::unique_ptr<BrowserFiles> own;
    const BrowserFiles& files;
    std::shared_ptr<InstrumentPagesModel> model = std::make_shared<InstrumentPagesModel>(unit);
    std::shared_ptr<AudioUnitViewController> root = std::make_shared<AudioUnitViewController>(model);

    // Shows the root, builds the store and opens the browser as the header's display tap does.
    void open() {
        auto* view = root->view();
        view->resize(1280, 800);
        view->show();
        pumpQueueAndEvents();
        root->setUpBankStore(files.locations());
        showBrowser();
    }
    // The header's display line opens (and refreshes) the browser: clicked through the window.
    void showBrowser() {
        testsupport::clickThroughWindow(root->headerPanel()->displayLabel());
        pumpQueueAndEvents();
    }
    PresetsPanelViewController& page() { return *root->presetsPanel(); }
    BanksFromDisk& store() { return *root->localPresetBanks(); }
    std::vector<std::string> collectionNames() {
        std::vector<std::string> out;
        for (const auto& c : page().collectionRows()) out.push_back(c->name());
        return out;
    }
    std::vector<std::string> presetNames() {
        std::vector<std::string> out;
        for (const auto& p : page().presetRows()) out.push_back(p->name());
        return out;
    }
    std::optional<int> collectionRow(const std::string& name) {
        const auto& rows = page().collectionRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->name() == name) return int(i);
        return std::nullopt;
    }
    // Taps the bank or preset row, as a user does.
    void tapCollection(const std::string& name) {
        const auto row = collectionRow(name);
        ASSERT_TRUE(row) << name;
        page().collectionsTableView()->tapRow(*row);
        pumpQueueAndEvents();
    }
    std::optional<std::string> loadedName() {
        auto p = model->loadedPreset();
        return p ? std::optional<std::string>(p->name()) : std::nullopt;
    }
    // Save-as through a popup, as the header's save button opens it.
    bool saveAs(const std::string& name, const std::string& oldName = "New Preset") {
        root->showSavePopup(oldName);
        pumpQueueAndEvents();
        auto* popup = dynamic_cast<RenamePopupViewController*>(root->presentedViewController());
        if (!popup) return false;
        const bool accepted = root->renamePopup(*popup, oldName, name);
        if (!accepted) popup->cancelButtonPressed();
        pumpQueueAndEvents();
        return accepted;
    }
};

}  // namespace testsupport
