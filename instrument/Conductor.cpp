/*
 * Joins an audio engine to an OxalInstrument and is the single way in for notes, tempo, parameters
 * and preset state. create() constructs the object, which checks the assets and builds the
 * instrument, then runs setup() for the parameter records. MIDI calls pass straight to the
 * instrument's samplers with their frame offset, while saved state and picked sounds go through
 * its loading methods. Tempo and host rate are atomics because the render thread reads or writes
 * them beside other threads. start() may be called again: it replaces the level taps before
 * starting the engine.
 */
#include "instrument/Conductor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "auv3/RenderThreadMessenger.h"
#include "engine/MIDIEvent.h"
#include "files/AmplitudeTap.h"
#include "instrument/common/DisplayTexts.h"
#include "instrument/OxalInstrument.h"
#include "instrument/SoundCollection.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "sampler/table/AssetLocations.h"

namespace oxal {

using tessaly::AUInstrumentParameter;

namespace {

constexpr const char* kSoundTablePath = "Sounds/OxalSynthSFZDB.tsv";
// Compared exactly with the names in the sound table. OxalInstrument::loadHiss() looks for its
// sound by name too.
constexpr const char* kHissName = "Oxal Hiss";

// The enum value becomes the error's code, so a caller can tell the three failures apart without
// reading the text.
platform::Error conductorError(ConductorError kind, const std::string& message) {
    platform::Error error(kConductorErrorDomain, int64_t(kind));
    error.userInfo()["NSLocalizedDescription"] = message;
    return error;
}

}  // namespace

// Setup waits until a shared_ptr owns the object: inside the constructor shared_from_this() would
// throw. The Private tag lets make_shared reach a public constructor that other code cannot name
// the argument for.
std::shared_ptr<Conductor> Conductor::create(const Options& options) {
    auto conductor = std::make_shared<Conductor>(Private{}, options);
    conductor->setup();
    return conductor;
}

// Checks run from cheap to costly: folder, table, hiss entry, and then the instrument, which loads
// sounds. When one of them throws, the members made so far are destroyed but ~Conductor() does not
// run.
Conductor::Conductor(Private, const Options& options) : engine_(std::make_unique<tessaly::AudioEngine>()) {
    const std::string root = options.assetRoot.empty() ? tessaly::AssetLocations::assetRoot() : options.assetRoot;
    assetRoot_ = root;
    const std::string folder = root + "/" + tessaly::AssetLocations::kSampleSets;
    // With an error code, a path that cannot be examined counts as no folder and gives
    // noSampleFolder, not a filesystem exception.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw conductorError(ConductorError::noSampleFolder, "No sample-set folder at " + folder);
    std::string why;
    sfzs_ = SFZCollectionFromDB::make(AssetsBundle{FileConstants::kAssetsBundleIdentifier, root}, folder,
                                      kSoundTablePath, &why);
    if (!sfzs_)
        throw conductorError(ConductorError::noSoundTable,
                             "No sound table at " + root + "/" + kSoundTablePath + (why.empty() ? "" : ": " + why));
    const auto& list = sfzs_->sfzs();
    // Tested before the instrument is built. Otherwise loadHiss() would throw its own error, under
    // another domain and after both layers had loaded.
    if (std::none_of(list.begin(), list.end(), [](const auto& s) { return s.name == kHissName; }))
        throw conductorError(ConductorError::noHissSound, "Could not load Oxal-80s-Oxal Hiss SFZ");
    instrument_ = std::make_shared<OxalInstrument>(sfzs_);
    engine_->setOutput(instrument_->output());
    // Plain pointers, collected once so that isQuiet() makes no list on the render thread. The
    // instrument owns the samplers; one replaced after this point would leave a dangling pointer
    // here.
    for (const auto& s : instrument_->allSamplers()) samplers_.push_back(s.get());
    // The observer captures the id as text and not `this`, so it stays valid whatever happens to
    // the conductor. It is installed after the instrument's constructor has loaded the first
    // sounds: their problems are not posted and are found through soundProblems().
    const std::string id = conductorID_.uuidString();
    instrument_->setSoundProblemObserver([id](const std::string& line) {
        platform::NotificationCenter::defaultCenter().post(
            kSoundProblemNotification, {}, {{"conductorID", id}, {"problem", line}});
    });
}

uint64_t Conductor::quietTailFrames() const noexcept {
    if (instrument_->vintageEnabled.load(std::memory_order_relaxed)) return 0;
    // At 44100 Hz this is 110250 frames. The floor of 8000 Hz keeps the tail at 20000 frames or
    // more when the host reports a lower rate.
    return uint64_t(std::max(hostSampleRate(), 8000.0) * 2.5);
}

bool Conductor::sleepThrough(uint32_t frames) noexcept { return engine_->avEngine->skipSilence(frames); }

// Looks at voices only. The delay can still be echoing when this turns true, which is why
// quietTailFrames() exists beside it.
bool Conductor::isQuiet() const noexcept {
    return std::all_of(samplers_.begin(), samplers_.end(), [](const tessaly::Sampler* s) { return s->isSilent(); });
}

Conductor::~Conductor() {
    // No tree callback may reach the setters while the instrument goes.
    unlinkParameters();
    // Their threads end here, whatever still holds the taps.
    for (auto* tap : {&mainTap_, &layer1Tap_, &layer2Tap_})
        if (*tap) (*tap)->stop();
}

void Conductor::setup() {
    // The records come first, since the setup methods further down fill in parameters_ and would
    // find an empty list.
    parameters_ = makeParameterRecords();
    setupParameters();
}

tessaly::AudioEngine& Conductor::engine() { return *engine_; }

void Conductor::start() {
    // The tap's handler does nothing: readers fetch the tap itself through mainTap(), layer1Tap()
    // or layer2Tap().
    auto makeTap = [](std::shared_ptr<tessaly::Node> node) {
        auto tap = std::make_shared<tessaly::AmplitudeTap>(std::move(node), 1024, tessaly::StereoMode::center,
                                                           tessaly::AnalysisMode::peak, [](float) {});
        tap->start();
        return tap;
    };
    // An old tap is stopped explicitly, because someone who fetched it may still hold it and
    // replacing the pointer would not end it.
    if (mainTap_) mainTap_->stop();
    // The meter reads what the listener hears: the limiter's output.
    mainTap_ = makeTap(instrument_->output());
    // These outputs lie ahead of the layer filters, so the layer taps do not follow cutoff, hiss
    // or effects.
    const auto outputs = instrument_->samplers->layerOutputs();
    if (layer1Tap_) layer1Tap_->stop();
    layer1Tap_ = makeTap(outputs.at(0));
    if (layer2Tap_) layer2Tap_->stop();
    layer2Tap_ = makeTap(outputs.at(1));
    // A platform error from preparing or starting is printed and goes no further; the taps are
    // already running by then.
    try {
        engine_->avEngine->prepare();
        engine_->start();
    } catch (const platform::Error& error) {
        platform::print(error.localizedDescription());
    }
}

void Conductor::stop() {
    engine_->stop();
    if (layer1Tap_) layer1Tap_->stop();
    if (layer2Tap_) layer2Tap_->stop();
}

// MARK: MIDI receivers (render thread)

void Conductor::receivedMIDINoteOn(uint8_t noteNumber, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept {
    // By MIDI convention a note-on with velocity 0 is a note-off. It returns before play(), so the
    // hiss is not marked as played.
    if (velocity == 0) {
        receivedMIDINoteOff(noteNumber, 0, channel, offset);
        return;
    }
    // The hiss starts with the layers, at the same frame.
    instrument_->play(noteNumber, velocity, offset);
}

void Conductor::receivedMIDINoteOff(uint8_t noteNumber, uint8_t, uint8_t, uint32_t offset) noexcept {
    instrument_->stop(noteNumber, offset);
}

void Conductor::receivedMIDIController(uint8_t controller, uint8_t value, uint8_t, uint32_t) noexcept {
    // The pedal is down from 64 and up at 63. Unlike notes, controllers are applied without their
    // frame offset.
    if (controller == tessaly::midi::kSustainController) instrument_->samplers->sustainPedal(value > 63);
    // A host's panic: all sound off stops every voice at once, all notes off releases every
    // note, the pedal lifted first so that it holds none.
    if (controller == tessaly::midi::kAllSoundOffController) stopAllVoices();
    if (controller == tessaly::midi::kAllNotesOffController) releaseAllNotes();
}

void Conductor::stopAllVoices() noexcept {
    // No list is made: this runs on the render thread. (A sampler's own controller 123 would
    // silence it until its next engine.)
    for (const auto& layer : instrument_->samplers->sampleLayers)
        corvo::scheduleMIDIBytes(*layer->sampler, 0xB0, 120, 0, 0);
    // The hiss sampler is not among the sample layers, so it needs its own all-sound-off message.
    corvo::scheduleMIDIBytes(*instrument_->noiseSampler, 0xB0, 120, 0, 0);
}

void Conductor::releaseAllNotes() noexcept { instrument_->releaseAllNotes(); }

void Conductor::receivedMIDIPitchBend(uint16_t value, uint8_t, uint32_t) noexcept {
    // Maps 0 to -1, the centre 8192 to 0 and 16383 to about 0.9999. Larger values are first cut to
    // the 14-bit maximum.
    const float bend = (float(std::min<uint16_t>(value, 16383)) - 8192.0f) / 8192.0f;
    instrument_->pitchBend = bend;
    instrument_->samplers->setGlobalbend(bend);
}

void Conductor::setTempo(double bpm) noexcept {
    // NaN differs from itself, so it would pass the change test below on every call and reach the
    // delay.
    if (!std::isfinite(bpm)) return;
    // The exchange stores the new tempo and yields the old one in one step. With 120 stored,
    // another 120 leaves the delay alone, while 121 sets it.
    const double before = bpm_.exchange(bpm, std::memory_order_relaxed);
    if (before == bpm) return;
    instrument_->delay->setBpm(float(bpm));
}

// MARK: parameters

void Conductor::setupParameterSetters() { installParameterSetters(parameters_, *this); }
void Conductor::setupParameterGetters() { installParameterGetters(parameters_, *this); }
void Conductor::setupParameterDisplayGetters() {
    // The delay time's text is the delay node's, read through the conductor's gate (the texts
    // run on the messenger thread, which must not end up owning the conductor).
    DisplayTextContext context;
    context.delayTimeString = [gate = lifetimeGate(), c = this]() -> std::optional<std::string> {
        // The visit must stay in scope for the whole call: `c` is a plain pointer and is used only
        // when the visit found the holder alive. Otherwise there is no text.
        const platform::LifetimeGate<tessaly::AUParameterHolder>::Visit visit(*gate);
        if (visit.get()) return c->oxalInstrument().delay->delayTimeString();
        return std::nullopt;
    };
    // Records for which displayGetter() has nothing are left as they are.
    for (auto& record : parameters_)
        if (auto getter = displayGetter(record.address(), context)) record.setDisplayGetter(std::move(getter));
}

void Conductor::createParameterTree() {
    const auto list = auParameters();
    parameterTree_ = tessaly::AUParameterTreeExt::treeWithChildren({list.begin(), list.end()});
}

void Conductor::setHostSampleRate(double sampleRate) {
    // Written as !(rate > 0) so that NaN is refused as well. A refused rate leaves the earlier one
    // in force.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return;
    hostSampleRate_.store(sampleRate, std::memory_order_relaxed);
    // Both cutoffs are applied again because their ceiling moves with the rate.
    applyLayerFilter(0);
    applyLayerFilter(1);
}

void Conductor::applyLayerFilter(int layer) noexcept {
    auto& filter = layer == 0 ? *instrument_->layer1Filter : *instrument_->layer2Filter;
    const float cutoff = (layer == 0 ? instrument_->layer1FilterCutoff : instrument_->layer2FilterCutoff).load();
    const float rez = (layer == 0 ? instrument_->layer1FilterRez : instrument_->layer2FilterRez).load();
    // Past half the rate the filter's tangent turns over and the filter blows up.
    const float highest = float(0.49 * hostSampleRate());
    // At 44100 Hz the ceiling is 21609, so a stored cutoff of 22050 is held there. The stored
    // value is not changed, and at 96000 Hz the same call ramps to the full 22050.
    filter.cutoffFrequency->ramp(std::min(cutoff, highest), 0.06f);
    filter.resonance->ramp(rez, 0.06f);
}

// MARK: extended state

namespace {
// A layer without a sound is saved as text. wholeNumber() gives nothing for text, so restoring
// such a state leaves that layer as it is.
platform::PlistValue soundIDValue(const std::optional<tessaly::SFZDefinition>& sfz) {
    if (sfz) return platform::PlistValue(int64_t(sfz->id));
    return platform::PlistValue(std::string());
}

// An integer, or a real without fraction (a state that went through a format without integers).
std::optional<int64_t> wholeNumber(const platform::PlistValue& value) {
    if (auto* i = value.get<int64_t>()) return *i;
    // 17.0 gives 17, while 17.5 gives nothing. The 9.0e15 limit stays under 2^53, up to which a
    // double holds every integer exactly, and keeps the cast in range.
    if (auto* d = value.get<double>())
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) return int64_t(*d);
    return std::nullopt;
}
}  // namespace

std::optional<platform::PlistDictionary> Conductor::extendedState() const {
    platform::PlistDictionary state;
    state["layer1SoundID"] = soundIDValue(layer1LoadedSFZ());
    state["layer2SoundID"] = soundIDValue(layer2LoadedSFZ());
    state["presetDescription"] = platform::PlistValue(presetDescription_);
    return state;
}

void Conductor::setExtendedState(const platform::PlistDictionary& state) {
    // A missing key or a value that is no whole number keeps the layer's present sound, as does an
    // id the table lacks.
    auto loadFrom = [&](const char* key, int layer) {
        auto it = state.find(key);
        if (it == state.end()) return;
        if (auto id = wholeNumber(it->second)) instrument_->loadSound(*id, layer);
    };
    loadFrom("layer1SoundID", 0);
    loadFrom("layer2SoundID", 1);
    auto it = state.find("presetDescription");
    // Null both when the key is absent and when its value is not text; either way the default
    // description is used.
    const std::string* text = it == state.end() ? nullptr : it->second.get<std::string>();
    presetDescription_ = text ? *text : kDefaultPresetDescription;
    platform::NotificationCenter::defaultCenter().post(kSoundsLoadedNotification);
}

void Conductor::resetExtendedState() {
    instrument_->loadSound(instrument_->defaultLayer1Sound, 0);
    instrument_->loadSound(instrument_->defaultLayer2Sound, 1);
    presetDescription_ = kDefaultPresetDescription;
    // Posted last, so a listener reads the new sounds and description.
    platform::NotificationCenter::defaultCenter().post(kSoundsLoadedNotification);
}

// MARK: screens

std::vector<std::string> Conductor::soundProblems() const { return instrument_->soundProblems(); }

std::optional<tessaly::SFZDefinition> Conductor::layer1LoadedSFZ() const {
    return instrument_->samplers->sampleLayers[0]->loadedSFZ;
}
std::optional<tessaly::SFZDefinition> Conductor::layer2LoadedSFZ() const {
    return instrument_->samplers->sampleLayers[1]->loadedSFZ;
}
// Goes past the check in loadSound(): picking the sound a layer already holds reads its files
// again.
void Conductor::layer1SoundPicked(const tessaly::SFZDefinition& sfz) { instrument_->loadLayerSound(0, sfz); }
void Conductor::layer2SoundPicked(const tessaly::SFZDefinition& sfz) { instrument_->loadLayerSound(1, sfz); }

}  // namespace oxal
