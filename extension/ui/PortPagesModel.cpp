/*
 * Keeps three sides in step: the tree the controls are bound to, the host's parameter ports and
 * the DSP. A control's change enters through the tree's observer, is stored in values_ on the
 * parameter's own scale and goes out on its port; a host's change enters through portEvent and
 * moves the tree with applyingPortEvent_ raised, so the observer ignores it. What no parameter
 * port carries travels as atoms, and the answers reach deliver, which caches them and, for texts
 * and sounds, calls the observers. Changes also schedule one delayed state request, whose answer
 * refreshes lastState_ and the description.
 */
#include "extension/ui/PortPagesModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "extension/PresetState.h"
#include "instrument/common/DisplayTexts.h"
#include "instrument/common/FileLocations.h"
#include "instrument/common/ParameterRows.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/Preset.h"
#include "support/Analytics.h"

namespace oxal::lv2 {

namespace {

// The description inside a full state (its extended entry), if it has one.
std::optional<std::string> descriptionIn(const platform::PlistDictionary& state) {
    // Either lookup may come up empty; callers then use value_or to keep the description they
    // already have.
    auto entry = state.find(std::string(kStateExtendedEntry));
    const auto* extended = entry == state.end() ? nullptr : entry->second.get<platform::PlistDictionary>();
    if (!extended) return std::nullopt;
    auto it = extended->find("presetDescription");
    const auto* text = it == extended->end() ? nullptr : it->second.get<std::string>();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

// Construction takes two steps because install calls shared_from_this, which throws until a
// shared_ptr owns the object, so it cannot run inside the constructor.
std::shared_ptr<PortPagesModel> PortPagesModel::make(PortHost host, tessaly::PresetsDataSourcePtr store) {
    std::shared_ptr<PortPagesModel> model(new PortPagesModel(host, std::move(store)));
    model->install();
    return model;
}

PortPagesModel::PortPagesModel(PortHost host, tessaly::PresetsDataSourcePtr store)
    : host_(host), store_(std::move(store)) {
    // Without a URID map the model still works over plain float ports; writeAtom then drops every
    // message and portEvent ignores atoms.
    if (host_.map) urids_ = MessageURIDs::map(*host_.map);
    std::vector<std::shared_ptr<platform::AUParameterNode>> children;
    for (size_t i = 0; i < kParameterRows.size(); ++i) {
        const auto& row = kParameterRows[i];
        auto p = platform::AUParameterTree::createParameter(
            std::string(row.identifier), std::string(row.name), row.address, 0, 1, platform::kAudioUnitParameterUnit_Generic,
            {}, platform::kAudioUnitParameterFlag_IsReadable | platform::kAudioUnitParameterFlag_IsWritable);
        // The tree holds the 0...1 default and values_ the same default on the parameter's own
        // scale. The observer is not installed yet, so setting it sends nothing to the host.
        const float n = normalisedDefaultOf(row);
        p->setValue(n);
        values_[i] = oxal::valueFromNormalised(row, n);
        children.push_back(p);
    }
    tree_ = platform::AUParameterTree::createTree(std::move(children));
}

// Only calls that avoid shared_from_this may run here, since it throws during destruction;
// sendGesture qualifies, while controlWrote and requestStateSoon do not.
PortPagesModel::~PortPagesModel() {
    // A gesture left open would hold the host's automation in touch mode.
    for (size_t i = 0; i < inGesture_.size(); ++i)
        if (inGesture_[i]) sendGesture(i, false);
    // parameterTree hands out shared ownership, so the tree can outlive the model.
    if (tree_) tree_->implementorValueObserver = nullptr;
}

void PortPagesModel::install() {
    // A strong pointer here would form a cycle: the model owns the tree, the tree owns this
    // callback, and neither would be freed.
    std::weak_ptr<PortPagesModel> weak = shared_from_this();
    tree_->implementorValueObserver = [weak](platform::AUParameter* parameter, platform::AUValue value) {
        auto self = weak.lock();
        // The flag is raised only around setValue, so this relies on the observer being called
        // before setValue returns.
        if (!self || self->applyingPortEvent_) return;
        if (auto row = self->rowOfAddress(parameter->address())) self->controlWrote(*row, value);
    };
}

// The returned row indexes values_, inGesture_ and explicitGesture_ as well as kParameterRows, and
// portEvent derives the same row as port - kFirstParameter, so all of them must keep one order.
std::optional<size_t> PortPagesModel::rowOfId(const std::string& id) const {
    for (size_t i = 0; i < kParameterRows.size(); ++i)
        if (kParameterRows[i].identifier == id) return i;
    return std::nullopt;
}

std::optional<size_t> PortPagesModel::rowOfAddress(platform::AUParameterAddress address) const {
    for (size_t i = 0; i < kParameterRows.size(); ++i)
        if (kParameterRows[i].address == address) return i;
    return std::nullopt;
}

// Runs for every tree change that is not guarded, whether from a control or from setNormalised.
// The order matters to the host: gesture begin, then the value, then the end later.
void PortPagesModel::controlWrote(size_t row, float normalised) {
    if (!std::isfinite(normalised)) return;
    normalised = std::clamp(normalised, 0.0f, 1.0f);
    float value = oxal::valueFromNormalised(kParameterRows[row], normalised);
    // The port gets the whole number while the tree keeps the control's exact position. If the
    // conversion gives 2.6, the port gets 3; should the host echo that 3, portEvent moves the tree
    // to match it.
    if (kParameterRows[row].rounded) value = std::round(value);
    // A control that writes without saying begin and end still makes one gesture of a drag: it
    // ends once the control has been still for a while.
    if (!inGesture_[row]) sendGesture(row, true);
    if (!explicitGesture_[row]) {
        std::weak_ptr<PortPagesModel> weak = shared_from_this();
        // The timer is named after the row, so two controls moved together end their gestures
        // independently. The callback checks inGesture_ again so that an end is not sent twice.
        gestureTimers_.start("gesture" + std::to_string(row), kGestureIdle, false, [weak, row] {
            if (auto self = weak.lock(); self && self->inGesture_[row]) self->sendGesture(row, false);
        });
    }
    // This must come before the text is built, because displayText reads values_.
    writePort(row, value);
    requestStateSoon();
    if (auto text = displayText(std::string(kParameterRows[row].identifier)))
        forEachObserver([&](TextObserver& o) {
            if (o.parameterChanged) o.parameterChanged(*text);
        });
}

// The value is remembered even when the host gave no write function. Format 0 is LV2's plain float
// for a control port.
void PortPagesModel::writePort(size_t row, float value) {
    values_[row] = value;
    if (host_.write) host_.write(host_.controller, parameterPort(row), sizeof(float), 0, &value);
}

// Reports a gesture by two routes, the host's optional touch feature and an atom, each sent only
// if its feature exists. An end also returns the row to idle-timed gestures and cancels its
// pending timer.
void PortPagesModel::sendGesture(size_t row, bool begin) {
    inGesture_[row] = begin;
    if (!begin) {
        explicitGesture_[row] = false;
        gestureTimers_.stop("gesture" + std::to_string(row));
    }
    if (host_.touch && host_.touch->touch) host_.touch->touch(host_.touch->handle, parameterPort(row), begin);
    if (host_.map) writeAtom(gestureMessage(urids_, parameterPort(row), begin));
}

void PortPagesModel::writeAtom(const std::vector<uint8_t>& atom) {
    if (!host_.write || atom.empty() || !host_.map) return;
    host_.write(host_.controller, kControl, uint32_t(atom.size()), urids_.atomEventTransfer, atom.data());
}

void PortPagesModel::beginEdit(const std::string& id) {
    auto row = rowOfId(id);
    if (!row) return;
    // An explicit begin owns the gesture until its end: no idle end in between.
    gestureTimers_.stop("gesture" + std::to_string(*row));
    // This also takes over a gesture that controlWrote opened by itself: it continues without a
    // second begin, but now waits for endEdit.
    explicitGesture_[*row] = true;
    if (!inGesture_[*row]) sendGesture(*row, true);
}

// An end without an open gesture sends nothing, so the host does not see unpaired ends.
void PortPagesModel::endEdit(const std::string& id) {
    auto row = rowOfId(id);
    if (row && inGesture_[*row]) sendGesture(*row, false);
}

// Goes through the tree so that the observer does the port write and the gesture, just as for a
// control. True means the id is known and the number finite, not that the host took the value.
bool PortPagesModel::setNormalised(const std::string& id, float normalised) {
    auto row = rowOfId(id);
    if (!row || !std::isfinite(normalised)) return false;
    tree_->parameter(kParameterRows[*row].address)->setValue(std::clamp(normalised, 0.0f, 1.0f));
    return true;
}

std::optional<float> PortPagesModel::normalised(const std::string& id) const {
    auto row = rowOfId(id);
    if (!row) return std::nullopt;
    return tree_->parameter(kParameterRows[*row].address)->value();
}

std::optional<std::string> PortPagesModel::displayText(const std::string& id) const {
    auto row = rowOfId(id);
    if (!row) return std::nullopt;
    const auto& r = kParameterRows[*row];
    // Uses the stored port value rather than the tree's position, so a rounded parameter shows the
    // number that was sent.
    return oxal::displayText(r.address, values_[*row], {r.lower, r.upper}, std::string(r.name));
}

std::optional<float> PortPagesModel::portValue(uint32_t port) const {
    if (port < kFirstParameter || port >= kPortCount) return std::nullopt;
    return values_[port - kFirstParameter];
}

void PortPagesModel::portEvent(uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer) {
    if (!buffer) return;
    if (format == 0) {
        if (port < kFirstParameter || port >= kPortCount || bufferSize < sizeof(float)) return;
        float value;
        std::memcpy(&value, buffer, sizeof value);
        // This has to precede the clamp, because std::clamp lets NaN through.
        if (!std::isfinite(value)) return;
        const size_t row = port - kFirstParameter;
        const auto& r = kParameterRows[row];
        // A row's lower may be greater than its upper, and std::clamp is undefined when its bounds
        // are reversed; for lower 1 and upper 0 this clamps to 0...1.
        value = std::clamp(value, std::min(r.lower, r.upper), std::max(r.lower, r.upper));
        values_[row] = value;
        auto parameter = tree_->parameter(r.address);
        // The tolerance absorbs float error from converting to the port's scale and back: a
        // difference of 0.0000005 is taken as an echo, one of 0.00001 moves the control.
        const float n = std::clamp(oxal::normalisedFromValue(kParameterRows[row], value), 0.0f, 1.0f);
        // The echo of our own write (or a repeat) leaves the controls alone.
        if (std::isfinite(n) && std::fabs(parameter->value() - n) > 1e-6f) {
            applyingPortEvent_ = true;
            parameter->setValue(n);
            applyingPortEvent_ = false;
            // Needed here because the guard also skipped controlWrote, which would have asked for
            // the state.
            requestStateSoon();
        }
        return;
    }
    if (port != kNotify || !host_.map || format != urids_.atomEventTransfer) return;
    if (auto message = readMessage(buffer, bufferSize, urids_)) deliver(*message);
}

template <class F>
void PortPagesModel::forEachObserver(F f) {
    // A callback may drop its own handle (or another's): call on a copy of the live ones.
    std::vector<std::shared_ptr<TextObserver>> live;
    for (const auto& w : observers_)
        if (auto o = w.lock()) live.push_back(o);
    // Expired entries are removed before any callback runs. A callback may add observers and so
    // change observers_, but the loop below walks only the local copy; new ones are first called
    // next time.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](const auto& w) { return w.expired(); }),
                     observers_.end());
    for (auto& o : live) f(*o);
}

void PortPagesModel::deliver(const DSPMessage& message) {
    // Levels, like the waveform and the state further down, are only stored for later reading; no
    // observer is called for them.
    if (auto* m = std::get_if<MetersMessage>(&message)) {
        levels_ = tessaly::MeterLevels{m->mainLeft, m->mainRight, m->layer1, m->layer2};
    } else if (auto* t = std::get_if<TextMessage>(&message)) {
        switch (TextKind(t->kind)) {
        case TextKind::presetLoaded:
            forEachObserver([&](TextObserver& o) {
                if (o.presetLoaded) o.presetLoaded(t->text);
            });
            break;
        case TextKind::parameterChanged:
            forEachObserver([&](TextObserver& o) {
                if (o.parameterChanged) o.parameterChanged(t->text);
            });
            break;
        case TextKind::soundsLoaded:
            forEachObserver([&](TextObserver& o) {
                if (o.soundsLoaded) o.soundsLoaded();
            });
            break;
        }
    } else if (auto* s = std::get_if<SoundsMessage>(&message)) {
        // Titles and ids are replaced before observers run, so a soundsLoaded callback that calls
        // layerSoundTitle reads the new ones.
        sounds_[0] = {s->layer1Title, s->layer1ID};
        sounds_[1] = {s->layer2Title, s->layer2ID};
        // Compared before soundProblem_ is overwritten. The same problem in two messages running
        // is reported once; if a message without a problem comes between them, it is reported
        // again.
        const bool newProblem = !s->problem.empty() && s->problem != soundProblem_;
        soundProblem_ = s->problem;
        forEachObserver([&](TextObserver& o) {
            if (o.soundsLoaded) o.soundsLoaded();
            if (newProblem && o.soundFailed) o.soundFailed(soundProblem_);
        });
    } else if (auto* st = std::get_if<StateMessage>(&message)) {
        // Stored first because currentStatePreset parses lastState_. A state that cannot be read,
        // or has no description, leaves description_ as it was.
        lastState_ = st->state;
        if (auto preset = currentStatePreset())
            if (const auto& state = preset->dictionary()) description_ = descriptionIn(*state).value_or(description_);
    } else if (auto* w = std::get_if<WaveformMessage>(&message)) {
        samples_ = w->samples;
    }
}

void PortPagesModel::setPresetDescription(const std::string& text) {
    description_ = text;
    writeAtom(setDescriptionMessage(urids_, text));
    requestStateSoon();
}

void PortPagesModel::sayHello() {
    writeAtom(helloMessage(urids_));
    writeAtom(requestStateMessage(urids_));
}

// Changes nothing on this side: sounds_ follows only when the DSP answers with a SoundsMessage.
void PortPagesModel::setSound(int layer, int32_t soundID) {
    if (layer != 1 && layer != 2) return;
    writeAtom(setSoundMessage(urids_, layer, soundID));
}

std::optional<std::string> PortPagesModel::layerSoundTitle(int layer) const {
    if (layer != 1 && layer != 2) return std::nullopt;
    const auto& s = sounds_[size_t(layer - 1)];
    // The id starts at -1, so a layer has no title until the DSP has reported one.
    if (s.id < 0 || s.title.empty()) return std::nullopt;
    return s.title;
}

std::optional<int64_t> PortPagesModel::layerSoundID(int layer) const {
    if ((layer != 1 && layer != 2) || sounds_[size_t(layer - 1)].id < 0) return std::nullopt;
    return sounds_[size_t(layer - 1)].id;
}

// The returned handle is the only owner; observers_ keeps a weak reference, so dropping the handle
// ends the subscription.
std::shared_ptr<void> PortPagesModel::observeTexts(TextObserver observer) {
    auto handle = std::make_shared<TextObserver>(std::move(observer));
    observers_.push_back(handle);
    return handle;
}

// Factory presets (positive numbers) first, then the user's, as the unit lists them.
std::vector<tessaly::PresetPtr> PortPagesModel::presets() const {
    // Indexes used by loadPreset and currentPresetIndex are positions in this list, not preset
    // ids. Each pass keeps the store's order and an id of 0 is left out: ids 3, -2, 0, 1 give 3,
    // 1, -2.
    std::vector<tessaly::PresetPtr> list;
    if (!store_) return list;
    const auto all = store_->presets();
    for (const auto& p : all)
        if (p && p->id() >= 1) list.push_back(p);
    for (const auto& p : all)
        if (p && p->id() < 0) list.push_back(p);
    return list;
}

std::vector<std::string> PortPagesModel::presetNames() const {
    std::vector<std::string> names;
    for (const auto& p : presets()) names.push_back(p->name());
    return names;
}

std::optional<std::string> PortPagesModel::currentPresetName() const {
    const auto all = presets();
    // The store can be replaced or shrink after a load, so the remembered index is checked against
    // the present list.
    if (!currentPreset_ || *currentPreset_ >= all.size()) return std::nullopt;
    return all[*currentPreset_]->name();
}

bool PortPagesModel::loadPreset(size_t index) {
    const auto all = presets();
    if (index >= all.size() || !loadStorePreset(all[index])) return false;
    // loadStorePreset picks the last matching entry; this keeps the asked-for index if the same
    // preset is listed twice.
    currentPreset_ = index;
    return true;
}

bool PortPagesModel::loadStorePreset(const tessaly::PresetPtr& preset) {
    if (!preset || !preset->dictionary()) return false;
    platform::PlistDictionary state;
    std::string text;
    try {
        state = presetStateToApply(*preset->dictionary());
        const auto data = platform::PropertyListSerialization::data(platform::PlistValue(state));
        text.assign(reinterpret_cast<const char*>(data.data()), data.size());
    } catch (const platform::Error&) {
        return false;
    }
    // The last check that can fail comes before anything is sent, so a false return leaves the
    // DSP, ports and controls untouched. A text of kMaxMessageBytes - 256 bytes still passes; one
    // byte more is refused.
    if (text.size() + 256 > kMaxMessageBytes) return false;
    writeAtom(applyStateMessage(urids_, text));
    // The host's ports (and this side's controls) take the preset's values too: a port left at
    // its old value would show one thing while the DSP plays another, and win at the next restore.
    const auto ports = portValuesOfState(state);
    for (size_t row = 0; row < ports.size(); ++row) {
        // A parameter the state gives no value for keeps its present one.
        if (!ports[row]) continue;
        writePort(row, *ports[row]);
        const float n = std::clamp(oxal::normalisedFromValue(kParameterRows[row], *ports[row]), 0.0f, 1.0f);
        // The port was written just above; without the guard the observer would write it again and
        // open a gesture for each row.
        applyingPortEvent_ = true;
        if (std::isfinite(n)) tree_->parameter(kParameterRows[row].address)->setValue(n);
        applyingPortEvent_ = false;
    }
    // The browser shows the description as the load returns, before the DSP's state comes back.
    description_ = descriptionIn(*preset->dictionary()).value_or(description_);
    loaded_ = preset;
    // Entries are matched by pointer, so a preset that is not in the store's list loads normally
    // but leaves no current index.
    currentPreset_.reset();
    const auto all = presets();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == preset) currentPreset_ = i;
    const std::string name = preset->name();
    // Called after the description, loaded preset and index are set, so a callback that reads them
    // back sees the new preset.
    forEachObserver([&](TextObserver& o) {
        if (o.presetLoaded) o.presetLoaded(name);
    });
    requestStateSoon();
    return true;
}

// All callers share the one timer name, so a burst of changes, such as a drag, leads to a single
// request once it pauses for kStateRequestDelay.
void PortPagesModel::requestStateSoon() {
    std::weak_ptr<PortPagesModel> weak = shared_from_this();
    gestureTimers_.start("state", kStateRequestDelay, false, [weak] {
        if (auto self = weak.lock()) self->writeAtom(requestStateMessage(self->urids_));
    });
}

// Parses the stored text anew on each call and returns null when it is empty, malformed or not a
// dictionary.
tessaly::PresetPtr PortPagesModel::currentStatePreset() const {
    if (lastState_.empty()) return nullptr;
    try {
        const auto value = platform::PropertyListSerialization::propertyList(lastState_.data(), lastState_.size());
        if (const auto* dictionary = value.get<platform::PlistDictionary>())
            return std::make_shared<tessaly::PresetFromDictionary>(*dictionary, "currentState", 0);
    } catch (const platform::Error&) {
    }
    return nullptr;
}

std::vector<PortPagesModel::SoundEntry> PortPagesModel::soundTable() const {
    std::vector<SoundEntry> entries;
    const auto& bundle = oxal::FileConstants::assetsBundle();
    const auto& folder = oxal::FileConstants::sfzFolderPath();
    if (!bundle || !folder) return entries;
    if (auto table = oxal::readSoundTable(*bundle, *folder))
        for (const auto& sfz : *table) entries.push_back({sfz.id, sfz.name});
    return entries;
}

bool PortPagesModel::setLayerSound(int layer, int64_t id) {
    // setSound takes 32 bits, and the cast below would turn 4294967301 into 5.
    if ((layer != 1 && layer != 2) || id < INT32_MIN || id > INT32_MAX) return false;
    const auto table = soundTable();
    // setSound does not check ids itself, so unknown ones are stopped here; with no readable table
    // every id is refused. True means the request was passed on, not that the sound has loaded.
    if (std::none_of(table.begin(), table.end(), [&](const SoundEntry& e) { return e.id == id; })) return false;
    setSound(layer, int32_t(id));
    return true;
}

std::string PortPagesModel::installationID() const { return support::RvDataAnalytics::shared().getKeychainID(); }

}  // namespace oxal::lv2
