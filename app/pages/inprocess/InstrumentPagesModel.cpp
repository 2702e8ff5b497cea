/*
 * Gives the pages direct access to one synth audio unit in the same process: parameters, presets,
 * layer sounds, meters, plot samples and change reports. Calls go straight to the unit or its
 * conductor, and apart from the plot's tap the model keeps no copy of their state, so lists and
 * lookups are made afresh on each call. Changes travel the other way through two kinds of
 * observation, one on notifications and one on the unit's delegates; both hop to the main thread
 * and last as long as the handle they return. Plot samples come only once the conductor has a main
 * meter tap, which the plot's own tap is tied to.
 */
#include "app/pages/inprocess/InstrumentPagesModel.h"

#include <cmath>

#include "app/pages/Shell.h"
#include "auv3/InstrumentParameter.h"
#include "files/AmplitudeTap.h"
#include "files/RawDataTap.h"
#include "instrument/common/DisplayTexts.h"
#include "instrument/OxalInstrument.h"
#include "instrument/SoundCollection.h"
#include "support/Analytics.h"
#include "platform/foundation/NotificationCenter.h"

namespace tessaly {

namespace {

// By identifier, wherever its group puts it, as the pages bind.
std::shared_ptr<platform::AUParameter> parameterWithId(const std::shared_ptr<platform::AUParameterTree>& tree,
                                                       const std::string& id) {
    // A missing tree gives the same answer as an unknown identifier, so callers have a single null
    // case to handle.
    if (!tree) return nullptr;
    for (auto& p : tree->allParameters())
        if (p->identifier() == id) return p;
    return nullptr;
}

}  // namespace

InstrumentPagesModel::InstrumentPagesModel(std::shared_ptr<oxal::OxalSynth_AudioUnit> unit) : unit_(std::move(unit)) {}

InstrumentPagesModel::~InstrumentPagesModel() {
    // The node outlives the model; its tap must not.
    if (outputTap_) outputTap_->dispose();
}

std::shared_ptr<platform::AUParameterTree> InstrumentPagesModel::parameterTree() const {
    return unit_->synthConductor()->parameterTree();
}

// Tells the tree's observers that a gesture begins; endEdit posts the matching release, with any
// setNormalised calls in between. An unknown identifier is ignored silently, where setNormalised
// reports it with false.
void InstrumentPagesModel::beginEdit(const std::string& id) {
    if (auto parameter = parameterWithId(parameterTree(), id))
        parameter->postGesture(platform::AUParameterAutomationEventType::touch);
}

void InstrumentPagesModel::endEdit(const std::string& id) {
    if (auto parameter = parameterWithId(parameterTree(), id))
        parameter->postGesture(platform::AUParameterAutomationEventType::release);
}

bool InstrumentPagesModel::setNormalised(const std::string& id, float normalised) {
    auto parameter = parameterWithId(parameterTree(), id);
    // NaN has to be refused before the clamp, because fmax(0, NaN) returns 0 and the parameter
    // would jump to its minimum. Infinities are refused too rather than clamped to an end.
    if (!parameter || !std::isfinite(normalised)) return false;
    // Out-of-range values are pulled to the nearest end: 1.3 is stored as 1 and -0.2 as 0.
    parameter->setValue(std::fmin(1.0f, std::fmax(0.0f, normalised)));
    return true;
}

std::optional<float> InstrumentPagesModel::normalised(const std::string& id) const {
    auto parameter = parameterWithId(parameterTree(), id);
    if (!parameter) return std::nullopt;
    // The tree's parameters hold the 0 to 1 value that setNormalised writes, so nothing is
    // converted here. The scaled value is kept in the conductor's records, which displayText
    // reads.
    return parameter->value();
}

// Searches the conductor's records and not the tree, because the records carry the scaled value,
// the range and the display getter that the text is made from.
std::optional<std::string> InstrumentPagesModel::displayText(const std::string& id) const {
    for (const auto& record : unit_->synthConductor()->parameters()) {
        if (record.identifier() != id) continue;
        const float value = record.value();
        // A record's own getter takes precedence and is given both the normalised and the scaled
        // value. Without one, the text is made from the scaled value and the name alone.
        if (const auto& getter = record.displayGetter())
            return getter(record.normalisedValue(), value, record.range(), record.name());
        return AUInstrumentParameter::defaultDisplayText(value, record.name());
    }
    return std::nullopt;
}

// Factory presets come first and the user's follow, so with 10 factory presets the first user
// preset has index 10. The indices of presetNames, currentPresetIndex and loadPreset are positions
// in this joined list and depend on its order. It is rebuilt on each call, so an index kept while
// the user presets change may point at another preset.
std::vector<platform::AUAudioUnitPreset> InstrumentPagesModel::presets() const {
    auto all = unit_->factoryPresets();
    for (auto& p : unit_->userPresets()) all.push_back(p);
    return all;
}

std::vector<std::string> InstrumentPagesModel::presetNames() const {
    std::vector<std::string> names;
    for (const auto& p : presets()) names.push_back(p.name);
    return names;
}

// Empty in two cases: no preset is current, or the current one equals none in the joined list.
std::optional<size_t> InstrumentPagesModel::currentPresetIndex() const {
    const auto current = unit_->currentPreset();
    if (!current) return std::nullopt;
    const auto all = presets();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == *current) return i;
    return std::nullopt;
}

// The name comes from the unit itself, so a current preset that is missing from the list still has
// a name here although currentPresetIndex is empty.
std::optional<std::string> InstrumentPagesModel::currentPresetName() const {
    const auto current = unit_->currentPreset();
    if (!current) return std::nullopt;
    return current->name;
}

bool InstrumentPagesModel::loadPreset(size_t index) {
    const auto all = presets();
    if (index >= all.size()) return false;
    unit_->setCurrentPreset(all[index]);
    // Success is judged by reading the current preset back: if the unit did not take the preset,
    // the comparison gives false.
    return unit_->currentPreset() == all[index];
}

std::optional<std::string> InstrumentPagesModel::layerSoundTitle(int layer) const {
    const auto& conductor = unit_->synthConductor();
    // Layers are numbered from 1. Any number other than 1 or 2 gives an empty result, just as a
    // layer without a loaded sound does.
    const auto sfz = layer == 1 ? conductor->layer1LoadedSFZ() : layer == 2 ? conductor->layer2LoadedSFZ() : std::nullopt;
    if (!sfz) return std::nullopt;
    return oxal::soundTitle(sfz->id, sfz->name);
}

std::vector<std::string> InstrumentPagesModel::soundProblems() const { return unit_->synthConductor()->soundProblems(); }

// The returned optional always holds a value here. A tap that does not exist leaves its levels as
// MeterLevels initialises them.
std::optional<MeterLevels> InstrumentPagesModel::meterLevels() const {
    const auto& conductor = unit_->synthConductor();
    MeterLevels levels;
    // The taps keep their levels in atomics; reading them takes no lock.
    if (const auto& tap = conductor->mainTap()) {
        levels.mainLeft = tap->leftAmplitude();
        levels.mainRight = tap->rightAmplitude();
    }
    if (const auto& tap = conductor->layer1Tap()) levels.layer1 = tap->amplitude();
    if (const auto& tap = conductor->layer2Tap()) levels.layer2 = tap->amplitude();
    return levels;
}

namespace {

// Keeps the callbacks and the notification observations together, so releasing the handle lets go
// of both at once.
struct TextObservation {
    PagesModel::TextObserver observer;
    std::vector<platform::NotificationObservation> observations;
};

}  // namespace

// The caller must keep the returned handle. Once the last reference is dropped, closures already
// queued for the main thread find nothing to lock and deliver nothing.
std::shared_ptr<void> InstrumentPagesModel::observeTexts(TextObserver observer) {
    auto handle = std::make_shared<TextObservation>();
    handle->observer = std::move(observer);
    // The closures are stored inside the handle itself, so a strong capture would form a cycle and
    // the handle would never be freed.
    std::weak_ptr<TextObservation> weak = handle;
    std::weak_ptr<oxal::Conductor> conductor = unit_->synthConductor();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Notifications arrive on the posting thread: copy the texts and decide on the main thread.
    // A text of this conductor's (named under `key`, with its "conductorID") for `deliver`.
    auto ownText = [&](const char* name, const char* key,
                       std::function<void(const TextObserver&, const std::string&)> deliver) {
        // ownText captures locals by reference and is called only before this function returns.
        // The closure stored here outlives it and therefore copies what it uses.
        handle->observations.emplace_back(
            center, name, [weak, conductor, key, deliver](const platform::Notification& n) {
                const auto* text = n.value<std::string>(key);
                const auto* id = n.value<std::string>("conductorID");
                if (!text || !id) return;
                // Both strings are copied into the posted closure, since the pointers taken from
                // the notification need not be valid once this callback has returned.
                postToMain(std::weak_ptr<void>(weak), [weak, conductor, deliver, text = *text, id = *id] {
                    auto h = weak.lock();
                    auto c = conductor.lock();
                    // The handle or the conductor may have gone while the closure was queued, so
                    // both are locked again here. The identifier then filters out notifications
                    // posted by another instance's conductor in the same process.
                    if (!h || !c || c->conductorID().uuidString() != id) return;
                    deliver(h->observer, text);
                });
            });
    };
    // An observer may leave callbacks unset, and calling an empty std::function throws, so each is
    // tested before its call.
    ownText(kPresetLoadedNotification, "presetName", [](const TextObserver& o, const std::string& name) {
        if (o.presetLoaded) o.presetLoaded(name);
    });
    ownText(oxal::kSoundProblemNotification, "problem", [](const TextObserver& o, const std::string& problem) {
        if (o.soundFailed) o.soundFailed(problem);
    });
    // This notification names the parameter and not the conductor, so ownership is found by
    // looking for the parameter's UUID among the conductor's own records. It can't go through
    // ownText, which requires a conductorID.
    handle->observations.emplace_back(center, kParameterUpdatedNotification, [weak, conductor](const platform::Notification& n) {
        const auto* display = n.value<std::string>("parameterDisplay");
        const auto* id = n.value<std::string>("parameterID");
        if (!display || !id) return;
        postToMain(std::weak_ptr<void>(weak), [weak, conductor, display = *display, id = *id] {
            auto h = weak.lock();
            auto c = conductor.lock();
            if (!h || !c) return;
            bool ours = false;
            for (const auto& p : c->parameters())
                if (p.uuid().uuidString() == id) {
                    ours = true;
                    break;
                }
            if (ours && h->observer.parameterChanged) h->observer.parameterChanged(display);
        });
    });
    // No text and no owner is read from this one: any post of the notification reaches the
    // observer.
    handle->observations.emplace_back(center, oxal::kSoundsLoadedNotification, [weak](const platform::Notification&) {
        postToMain(std::weak_ptr<void>(weak), [weak] {
            auto h = weak.lock();
            if (h && h->observer.soundsLoaded) h->observer.soundsLoaded();
        });
    });
    return handle;
}

void InstrumentPagesModel::setPresetStore(std::shared_ptr<PresetsDataSource> store) {
    unit_->setPresetsPool(std::move(store));
}

PresetPtr InstrumentPagesModel::currentStatePreset() const { return unit_->currentStatePreset(); }

PresetPtr InstrumentPagesModel::loadedPreset() const { return unit_->loadedPreset(); }

bool InstrumentPagesModel::loadStorePreset(const PresetPtr& preset) {
    if (!preset) return false;
    unit_->loadPreset(preset);
    const auto current = unit_->currentPreset();
    // The store's id and the unit's preset number are compared as one key, so true means the unit
    // now has this very preset current. A null preset returns false above without touching the
    // unit.
    return current && current->number == preset->id();
}

std::string InstrumentPagesModel::presetDescription() const { return unit_->synthConductor()->presetDescription(); }

void InstrumentPagesModel::setPresetDescription(const std::string& text) {
    unit_->synthConductor()->setPresetDescription(text);
}

}  // namespace tessaly

namespace tessaly {

std::vector<PagesModel::SoundEntry> InstrumentPagesModel::soundTable() const {
    // The conductor's own table: every entry is one its layers can load.
    std::vector<SoundEntry> entries;
    for (const auto& sfz : unit_->synthConductor()->sfzs().sfzs()) entries.push_back({sfz.id, sfz.name});
    return entries;
}

// The id is the one soundTable lists and setLayerSound accepts, so it can be used to mark the
// loaded entry in the table.
std::optional<int64_t> InstrumentPagesModel::layerSoundID(int layer) const {
    const auto& conductor = unit_->synthConductor();
    const auto sfz = layer == 1 ? conductor->layer1LoadedSFZ() : layer == 2 ? conductor->layer2LoadedSFZ() : std::nullopt;
    if (!sfz) return std::nullopt;
    return sfz->id;
}

bool InstrumentPagesModel::setLayerSound(int layer, int64_t id) {
    if (layer != 1 && layer != 2) return false;
    const auto& conductor = unit_->synthConductor();
    for (const auto& sfz : conductor->sfzs().sfzs()) {
        if (sfz.id != id) continue;
        if (layer == 1)
            conductor->layer1SoundPicked(sfz);
        else
            conductor->layer2SoundPicked(sfz);
        // True says that the id was found and the pick handed to the layer, not that the sound has
        // finished loading.
        return true;
    }
    return false;
}

bool InstrumentPagesModel::isStandalone() const { return unit_->synthConductor()->isStandalone(); }

std::string InstrumentPagesModel::installationID() const { return support::RvDataAnalytics::shared().getKeychainID(); }

std::vector<float> InstrumentPagesModel::outputSamples() {
    const auto& conductor = unit_->synthConductor();
    // The output node is in an engine once the conductor started (its level taps exist then);
    // each start makes the engine anew, and the plot's tap follows it as the level taps do. A bus
    // holds one tap and the main meter's is on the output, so the plot reads the master volume
    // just before the limiter: the same wave, only peaks the limiter holds back show taller.
    const auto& levels = conductor->mainTap();
    // A different main tap object is the sign that the conductor was started again. Holding the
    // old one weakly matters: once it is freed, lock() gives null, so a new tap at the same
    // address can't be taken for the old one.
    if (levels && levels != tappedAlong_.lock()) {
        if (outputTap_) outputTap_->dispose();
        // The old plot tap is disposed first, then the new one is put on the amplifier of the
        // current engine. Its callback does nothing because the samples are fetched through
        // data().
        outputTap_ = std::make_shared<RawDataTap>(conductor->oxalInstrument().masterAmplifier, kPlotTapFrames,
                                                  [](const std::vector<float>&) {});
        outputTap_->start();
        tappedAlong_ = levels;
    }
    // Before the first tap exists the result is an empty vector. If the main tap later goes away,
    // the last plot tap still answers.
    return outputTap_ ? outputTap_->data() : std::vector<float>{};
}

}  // namespace tessaly

namespace tessaly {

namespace {

// The handle that observeUnit returns. The forwarder is held as void because its class is defined
// further down and itself refers to this type; the destructor is defined after both for the same
// reason.
struct UnitObservation {
    PagesModel::UnitObserver observer;
    std::shared_ptr<void> forwarder;
    std::weak_ptr<oxal::OxalSynth_AudioUnit> unit;
    ~UnitObservation();
};

// What the unit holds: only a weak way back, so a unit outliving the pages tells nobody.
class UnitForwarder final : public AudioUnitAllocatedDelegate, public oxal::PresetsUpdatedDelegate {
public:
    explicit UnitForwarder(std::weak_ptr<UnitObservation> observation) : observation_(std::move(observation)) {}
    // The host's set-up thread may allocate: the pages hear of it on the main queue.
    void audioUnitAllocated(platform::AUAudioUnit&) override { forward(&PagesModel::UnitObserver::allocated); }
    void userPresetsUpdated(int64_t) override { forward(&PagesModel::UnitObserver::presetsUpdated); }

private:
    // The member pointer selects which callback to run, so both delegate methods share one hop to
    // the main thread and one check that the observation still lives.
    void forward(std::function<void()> PagesModel::UnitObserver::*which) {
        auto weak = observation_;
        postToMain(std::weak_ptr<void>(weak), [weak, which] {
            auto o = weak.lock();
            if (o && o->observer.*which) (o->observer.*which)();
        });
    }
    std::weak_ptr<UnitObservation> observation_;
};

// Removes the forwarder only where it is still the one installed. If observeUnit was called again
// in the meantime, the comparison fails and the newer observer stays in place when the older
// handle dies.
UnitObservation::~UnitObservation() {
    auto u = unit.lock();
    if (!u) return;
    // The cast back to UnitForwarder is needed before comparing: the class has two bases at
    // different addresses, and only from the full type can the pointer be adjusted to the right
    // one.
    if (u->delegate() == std::static_pointer_cast<UnitForwarder>(forwarder)) u->setDelegate(nullptr);
    if (u->presetsUpdatedDelegate == std::static_pointer_cast<UnitForwarder>(forwarder)) u->presetsUpdatedDelegate = nullptr;
}

}  // namespace

// The unit has one slot for each delegate, so a later call takes over from an earlier one, whose
// handle then receives nothing more.
std::shared_ptr<void> InstrumentPagesModel::observeUnit(UnitObserver observer) {
    auto handle = std::make_shared<UnitObservation>();
    handle->observer = std::move(observer);
    handle->unit = unit_;
    auto forwarder = std::make_shared<UnitForwarder>(handle);
    handle->forwarder = forwarder;
    // Installed last, when the observer and the weak reference to the unit are already set, so an
    // allocation right after this line finds a complete observation.
    unit_->setDelegate(forwarder);
    unit_->presetsUpdatedDelegate = forwarder;
    return handle;
}

}  // namespace tessaly
