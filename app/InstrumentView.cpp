// The instrument unit's plug-in view is the pages over it, with the preset store in the shared
// folder the plug-in uses too (its first preset loaded when the unit has none): installed while
// the program loads, so every host of the unit in this process (the application's wrapper among
// them) gets it from the unit's own view request.
#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/PresetStore.h"
#include "app/pages/RootViewController.h"
#include "instrument/Conductor.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "instrument/common/FileLocations.h"

namespace tessaly {
namespace {

const bool kInstrumentViewInstalled = [] {
    oxal::setPluginViewFactory([](const std::shared_ptr<oxal::OxalSynth_AudioUnit>& unit) {
        auto root = std::make_shared<AudioUnitViewController>(std::make_shared<InstrumentPagesModel>(unit));
        // The factory presets come from the folder the unit's sounds come from.
        auto locations = PresetStoreLocations::standard();
        if (const auto& conductor = unit->synthConductor())
            locations.bundle = oxal::AssetsBundle{oxal::FileConstants::kAssetsBundleIdentifier, conductor->assetRoot()};
        root->setUpBankStore(locations);
        root->loadFirstPresetIfNoneLoaded();
        return std::static_pointer_cast<platform::UIViewController>(root);
    });
    return true;
}();

}  // namespace
}  // namespace tessaly
