/*
 * Takes MIDI from the system's sources, hands what passes the channel filter to the target units,
 * and lets controllers learn and move unit parameters. Messages come by two routes: renderReceive
 * schedules them at their frame without taking a lock, while receive and receiveBytes lead to
 * handleMessage, which also tracks held notes, calls the delegate and applies mappings.
 * renderSide_ tells which route schedules what the port delivers, so that a note is not played
 * twice. mutex_ guards the targets, the delegate and the settings, receiveMutex_ guards the parser
 * state and held notes, and the render route reads atomic copies. Closing the client releases
 * whatever was held, and reopening connects the sources again.
 */
#include "host/MIDIManager.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "host/UserDefaults.h"
#include "platform/dsp/Constants.h"
#include "platform/foundation/NotificationCenter.h"

namespace vantor {

using namespace platform;
namespace midi = platform::dsp::midi;

// Link between a unit's preset observer and the manager. The observer holds it weakly and looks at
// owner under the mutex, so a callback that comes late finds null instead of a destroyed manager.
struct MIDIManager::PresetWatch {
    std::recursive_mutex mutex;  // held while the observer calls the manager
    MIDIManager* owner = nullptr;
};

// The printer must be in place before open(), which prints. A non-empty audioClient names the
// audio device's client that the MIDI client is to share; an empty one gives the manager a client
// of its own.
MIDIManager::MIDIManager(UserDefaults* defaults, std::function<void(const std::string&)> printer, std::string audioClient)
    : print_(std::move(printer)),
      defaults_(defaults ? defaults : &UserDefaults::standard()),
      audioClient_(std::move(audioClient)),
      watch_(std::make_shared<PresetWatch>()) {
    watch_->owner = this;
    if (!print_) print_ = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    open();
    if (saveToUserDefaults_) state_.loadFromUserDefaults(*defaults_);
}

// Zeroing both handles makes a second close() harmless and stops connectAllSources() from using
// the old port. Held notes are released after the client is disposed of, because their note-offs
// can no longer arrive from it.
void MIDIManager::close() {
    if (midiClient_) MIDIClientDispose(midiClient_);
    midiClient_ = 0;
    midiPort_ = 0;
    // Every source went with the client.
    releaseHeld();
}

// The host calls close() itself when the device is lost and reopen() once the engine runs again,
// so the close() here often finds no client and nothing held.
void MIDIManager::reopen() {
    close();
    open();
}

void MIDIManager::open() {
    auto notifyBlock = [this](const MIDINotification& n) { notify(n); };
    OSStatus status = audioClient_.empty()
                          ? MIDIClientCreateWithBlock(midiClientName_, &midiClient_, notifyBlock)
                          : MIDIClientCreateSharingAudioClient(midiClientName_, audioClient_, &midiClient_, notifyBlock);
    // A refused client is reported but not fatal: the manager goes on without input, and
    // receiveBytes() still works.
    if (status != noErr) {
        print_("Error creating MIDI client: " + std::to_string(status));
        midiClient_ = 0;
    } else {
        MIDIInputPortCreateWithProtocol(midiClient_, midiInputName_, kMIDIProtocol_1_0, &midiPort_,
                                        [this](const MIDIEventList& list) { receive(list); });
        // No source is connected yet, so no message is scheduled twice or not at all meanwhile.
        renderSplitter_.reset();
        renderSysExLength_ = 0;
        // Set before the receiver is installed and taken back if that fails. With it true,
        // receive() leaves scheduling to the render side; with it false, handleMessage()
        // schedules.
        renderSide_.store(true);
        if (!midiPort_ || MIDIInputPortSetRenderReceiver(midiPort_, &MIDIManager::renderReceive, this) != noErr)
            renderSide_.store(false);
    }
    // Runs after a failure too: without a port the new list is empty, so sources known from before
    // are reported as gone.
    connectAllSources();
}

// The order matters. The preset watch ends first, then owner is cleared under the watch's mutex,
// which waits for an observer call under way. The client goes next, since its callbacks hold this
// manager's pointer, and the render list is freed last because the render callback reads it.
MIDIManager::~MIDIManager() {
    endPresetWatch();
    {
        std::lock_guard lock(watch_->mutex);
        watch_->owner = nullptr;
    }
    if (midiClient_) MIDIClientDispose(midiClient_);
    // No render call runs after the client has gone.
    renderTargets_.store(nullptr);
    ownedRenderTargets_.reset();
}

// Called from open() and again at each set-up change, connecting every source anew. Only names
// that differ from the previous list are printed: with A and B before and B and C now, it prints C
// as new and A as gone. A source whose connection is refused is left out of the list.
void MIDIManager::connectAllSources() {
    ItemCount sources = MIDIGetNumberOfSources();
    print_("midiSetupChanged: have " + std::to_string(sources) + " sources and " + std::to_string(sources) +
           " devices");
    std::vector<std::string> connected;
    if (midiPort_)
        for (ItemCount i = 0; i < sources; ++i) {
            const MIDIEndpointRef source = MIDIGetSource(i);
            if (MIDIPortConnectSource(midiPort_, source) != noErr) continue;
            std::string name;
            if (MIDIObjectGetStringProperty(source, kMIDIPropertyDisplayName, &name) != noErr)
                MIDIObjectGetStringProperty(source, kMIDIPropertyName, &name);
            connected.push_back(name);
        }
    std::lock_guard lock(mutex_);
    // What a person wants to see: each source as it comes and goes, once.
    for (const auto& name : connected)
        if (std::find(connectedSources_.begin(), connectedSources_.end(), name) == connectedSources_.end())
            print_("MIDI from " + name);
    for (const auto& name : connectedSources_)
        if (std::find(connected.begin(), connected.end(), name) == connected.end()) print_("MIDI source gone: " + name);
    connectedSources_ = std::move(connected);
}

// Falls back to the name the port was created with when there is no port, the property can't be
// read or it is empty.
std::string MIDIManager::midiInputDisplayName() const {
    std::string name;
    if (midiPort_ && MIDIObjectGetStringProperty(midiPort_, kMIDIPropertyDisplayName, &name) == noErr && !name.empty())
        return name;
    return midiInputName_;
}

std::vector<std::string> MIDIManager::connectedSourceNames() const {
    std::lock_guard lock(mutex_);
    return connectedSources_;
}

void MIDIManager::notify(const MIDINotification& n) {
    if (n.messageID == kMIDIMsgObjectRemoved) {
        // The port does not tell which source a message came from: a source that goes away
        // releases everything held, or its notes would sound for ever.
        const auto& removed = static_cast<const MIDIObjectAddRemoveNotification&>(n);
        // A destination that goes away delivers no notes, so nothing is released for it.
        if (removed.childType == MIDIObjectType::source) releaseHeld();
    } else if (n.messageID == kMIDIMsgSetupChanged) {
        connectAllSources();
    } else if (n.messageID == kMIDIMsgPropertyChanged) {
        const auto& change = static_cast<const MIDIObjectPropertyChangeNotification&>(n);
        print_("midi prop change " + change.propertyName);
    } else {
        // What changed, never where the notification lives in memory.
        std::ostringstream text;
        text << "midi notif " << n.messageID;
        if (n.messageID == kMIDIMsgObjectAdded || n.messageID == kMIDIMsgObjectRemoved) {
            const auto& change = static_cast<const MIDIObjectAddRemoveNotification&>(n);
            text << (n.messageID == kMIDIMsgObjectAdded ? " added " : " removed ")
                 << (change.childType == MIDIObjectType::source ? "source " : "destination ") << change.child;
        }
        print_(text.str());
    }
}

std::optional<uint8_t> MIDIManager::midiRXChannel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}
// Channels count from 0: with 9 set, status 0x99 passes and 0x90 is dropped. No value lets every
// channel through.
void MIDIManager::setMidiRXChannel(std::optional<uint8_t> channel) {
    std::lock_guard lock(mutex_);
    channel_ = channel;
    // The render thread can't wait for mutex_, so it reads this atomic copy, where -1 stands for
    // no filter. Both must change together or the two routes would filter differently.
    renderChannel_.store(channel ? int(*channel) : -1);
}
MIDIManagerDelegate* MIDIManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}
void MIDIManager::setDelegate(MIDIManagerDelegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}
std::vector<std::shared_ptr<AVAudioUnit>> MIDIManager::targetAudioUnits() const {
    std::lock_guard lock(mutex_);
    return targets_;
}
void MIDIManager::setTargetAudioUnits(std::vector<std::shared_ptr<AVAudioUnit>> units) {
    bool toAU;
    {
        std::lock_guard lock(mutex_);
        targets_ = units;
        toAU = saveToAU_;
        publishRenderTargets();
    }
    // Called after mutex_ is released, because targetsChanged() takes it again and calls into the
    // units. It reads the mappings back from the units, so those held until now are replaced.
    if (toAU) targetsChanged(units);
}
void MIDIManager::appendTargetAudioUnit(std::shared_ptr<AVAudioUnit> unit) {
    std::vector<std::shared_ptr<AVAudioUnit>> units;
    bool toAU;
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(std::move(unit));
        units = targets_;
        toAU = saveToAU_;
        publishRenderTargets();
    }
    if (toAU) targetsChanged(units);
}
bool MIDIManager::saveMappingsToAU() const {
    std::lock_guard lock(mutex_);
    return saveToAU_;
}
void MIDIManager::setSaveMappingsToAU(bool on) {
    std::lock_guard lock(mutex_);
    saveToAU_ = on;
}

// Takes the watch out under mutex_ but removes the observer outside it, since an observer under
// way needs mutex_ to read the targets. A zero token means no watch, and a unit that is already
// gone needs no removal.
void MIDIManager::endPresetWatch() {
    std::shared_ptr<AUAudioUnit> unit;
    uint64_t token;
    {
        std::lock_guard lock(mutex_);
        unit = watchedUnit_.lock();
        token = watchToken_;
        watchedUnit_.reset();
        watchToken_ = 0;
    }
    if (unit && token) unit->currentPresetObservation.remove(token);
}

void MIDIManager::targetsChanged(const std::vector<std::shared_ptr<AVAudioUnit>>& units) {
    // Each unit in turn is watched, the watch replacing the one before: the last one's stays.
    for (const auto& target : units) {
        auto unit = target ? target->auAudioUnit() : nullptr;
        if (!unit) continue;
        endPresetWatch();
        std::weak_ptr<PresetWatch> weak = watch_;
        const auto token = unit->currentPresetObservation.add([weak](const std::optional<AUAudioUnitPreset>&) {
            auto watch = weak.lock();
            if (!watch) return;
            std::lock_guard lock(watch->mutex);
            if (watch->owner) watch->owner->readMappingsFromAudioUnits();
        });
        std::lock_guard lock(mutex_);
        watchedUnit_ = unit;
        watchToken_ = token;
    }
    readMappingsFromAudioUnits();
}

void MIDIManager::writeMappingsToAudioUnits() {
    for (const auto& target : targetAudioUnits()) {
        auto unit = target ? target->auAudioUnit() : nullptr;
        if (unit) unit->setFullState(state_.fullStateWithMappings(unit->fullState()));
    }
}

// Also runs from the preset observer, on whichever thread changes the preset. Targets without an
// audio unit add no state to the list.
void MIDIManager::readMappingsFromAudioUnits() {
    std::vector<std::optional<PlistDictionary>> states;
    for (const auto& target : targetAudioUnits())
        if (auto unit = target ? target->auAudioUnit() : nullptr) states.push_back(unit->fullState());
    state_.setMappings(MIDIMappingState::mappingsFromFullStates(states));
}
// Call with mutex_ held, as it reads targets_ and two publishers must not overlap. The list keeps
// the shared units beside the raw pointers, so that the units live as long as the render thread
// may use them.
void MIDIManager::publishRenderTargets() {
    auto next = std::make_unique<RenderTargets>();
    next->units = targets_;
    for (const auto& unit : targets_)
        if (unit && unit->auAudioUnit()) next->audioUnits.push_back(unit->auAudioUnit().get());
    // The new pointer is stored before renderInside_ is read, while renderMessage() sets
    // renderInside_ before it loads the pointer. With sequentially consistent order at least one
    // side sees the other; a weaker order here could free a list still in use.
    renderTargets_.store(next.get());
    // A render call that read the old list before the store has left it once this reads false.
    while (renderInside_.load()) std::this_thread::yield();
    ownedRenderTargets_ = std::move(next);
}
bool MIDIManager::saveMappingsToUserDefaults() const {
    std::lock_guard lock(mutex_);
    return saveToUserDefaults_;
}
void MIDIManager::setSaveMappingsToUserDefaults(bool on) {
    std::lock_guard lock(mutex_);
    saveToUserDefaults_ = on;
}
std::vector<int64_t> MIDIManager::currentlyLearningIDs() const { return state_.learningIDs(); }
void MIDIManager::prepareToLearnForParam(int64_t id) { state_.prepareToLearn(id); }
void MIDIManager::finishLearning(int64_t id) { state_.finishLearning(id); }
void MIDIManager::deleteMapping(int64_t id) { state_.deleteMapping(id); }
// Saves at once, unlike finishLearning(), which leaves the change in state_ until the next
// saveMappings().
void MIDIManager::finishLearningAll() {
    state_.finishLearningAll();
    saveMappings();
}
// The two stores are independent: both, one or neither is written, as the flags say.
void MIDIManager::saveMappings() {
    if (saveMappingsToUserDefaults()) state_.saveToUserDefaults(*defaults_);
    if (saveMappingsToAU()) writeMappingsToAudioUnits();
}

// Lists the parameters of every target in target order, using the address as the ID. Two units
// with the same address give two entries.
NamedIdentifiableList MIDIManager::mappableControls() const {
    NamedIdentifiableList out;
    for (const auto& unit : targetAudioUnits()) {
        auto tree = unit ? unit->auAudioUnit()->parameterTree() : nullptr;
        if (!tree) continue;
        for (const auto& p : tree->allParameters())
            out.push_back(std::make_shared<NamedID>(int64_t(p->address()), p->displayName()));
    }
    return out;
}
MIDIMapDefinitionList MIDIManager::midiMappings() const { return MIDIMapBasic::definitions(state_.mappings()); }
void MIDIManager::setMidiMappings(const MIDIMapDefinitionList& mappings) {
    state_.setMappings(MIDIMapBasic::basics(mappings));
}

// ---- Receive path -------------------------------------------------------------------------------

void MIDIManager::receive(const MIDIEventList& list) {
    if (list.protocol != kMIDIProtocol_1_0) return;
    struct Sink {
        MIDIManager* self;
        void message(uint32_t type, const uint8_t (&w)[3]) {
            if (type == 0) return;  // utility messages carry no MIDI 1.0 message
            // The mask keeps data bytes within 0 to 127, the range that the note table and the
            // mappings rely on. A status without a known length gives 0 and is dropped.
            const uint8_t bytes[3] = {w[0], uint8_t(w[1] & 0x7F), uint8_t(w[2] & 0x7F)};
            if (size_t length = midiMessageLength(bytes[0])) self->handleMessage(bytes, length);
        }
        void sysExPiece(uint8_t, bool finished) {
            if (!finished) return;
            // The message is moved out and the buffer cleared before it is handled, so the next
            // SysEx starts empty.
            const std::vector<uint8_t> message = std::move(self->umpSysEx_.message);
            self->umpSysEx_.message.clear();
            self->handleMessage(message.data(), message.size());
        }
        void unsupported(uint32_t) {}
    } sink{this};
    std::lock_guard receiving(receiveMutex_);
    scheduleHere_ = !renderSide_.load();
    for (const auto& packet : list.packets) {
        // Played at the frame of the next period at which it arrived in its own, so that notes
        // keep the player's timing rather than all starting at a period's start.
        uint32_t frame = 0;
        receiveOffset_ = MIDITimeStampFrameInCycle(packet.timeStamp, &frame) ? frame : 0;
        walkUMPPacket(packet.words.data(), packet.usableWordCount(), umpSysEx_, kSysExLimit, sink);
    }
}

// For bytes handed in directly rather than through the port. A SysEx may span several calls:
// sysEx_ holds F0 and the data so far, and the closing F7 is added at its end, so data 7E 01
// becomes F0 7E 01 F7.
void MIDIManager::receiveBytes(const uint8_t* bytes, size_t count) {
    struct Sink {
        MIDIManager* self;
        void message(const uint8_t* b, size_t n) { self->handleMessage(b, n); }
        void sysExStart() { self->sysEx_.assign(1, 0xF0); }
        void sysExData(const uint8_t* b, size_t n) { self->sysEx_.insert(self->sysEx_.end(), b, b + n); }
        void sysExEnd() {
            std::vector<uint8_t> message;
            message.swap(self->sysEx_);
            message.push_back(0xF7);
            self->handleMessage(message.data(), message.size());
        }
        void sysExAbort() { self->sysEx_.clear(); }
    } sink{this};
    std::lock_guard receiving(receiveMutex_);
    receiveOffset_ = 0;
    scheduleHere_ = true;  // fed here, never through the render side
    splitter_.feed(bytes, count, sink);
    splitter_.endPacket();
}

// Runs on the render thread, so it takes no lock and gathers SysEx in a fixed buffer instead of a
// growing vector. The sink lives for one call but the SysEx state is in the manager, so a message
// split over calls is joined and scheduled at the frame of the call that ends it.
void MIDIManager::renderReceive(void* manager, uint32_t frame, const uint8_t* bytes, size_t length) noexcept {
    auto& self = *static_cast<MIDIManager*>(manager);
    struct Sink {
        MIDIManager& self;
        uint32_t frame;
        void message(const uint8_t* b, size_t n) { self.renderMessage(frame, b, n); }
        void sysExStart() {
            self.renderSysEx_[0] = 0xF0;
            self.renderSysExLength_ = 1;
            self.renderSysExTooLong_ = false;
        }
        void sysExData(const uint8_t* b, size_t n) {
            // Room for the closing F7; a longer message no unit's queue would take.
            if (self.renderSysExTooLong_ || self.renderSysExLength_ + n + 1 > self.renderSysEx_.size()) {
                // Stays set until the next SysEx starts, so later pieces are ignored and the end
                // drops the whole message rather than sending a truncated one.
                self.renderSysExTooLong_ = true;
                return;
            }
            std::copy(b, b + n, self.renderSysEx_.begin() + long(self.renderSysExLength_));
            self.renderSysExLength_ += n;
        }
        void sysExEnd() {
            if (self.renderSysExTooLong_ || self.renderSysExLength_ == 0) return;
            self.renderSysEx_[self.renderSysExLength_++] = 0xF7;
            self.renderMessage(frame, self.renderSysEx_.data(), self.renderSysExLength_);
            self.renderSysExLength_ = 0;
        }
        void sysExAbort() { self.renderSysExLength_ = 0; }
    } sink{self, frame};
    self.renderSplitter_.feed(bytes, length, sink);
    self.renderSplitter_.endPacket();
}

void MIDIManager::renderMessage(uint32_t frame, const uint8_t* bytes, size_t length) noexcept {
    const uint8_t status = bytes[0];
    const int channel = renderChannel_.load(std::memory_order_relaxed);
    // Only channel messages carry a channel; system messages reach every receive channel.
    if (channel >= 0 && status >= 0x80 && status < 0xF0 && (status & 0x0F) != channel) return;
    // Raised before the list is loaded and lowered after its last use; publishRenderTargets()
    // spins on it before freeing the old list. Keep the work in between short.
    renderInside_.store(true);
    if (const RenderTargets* targets = renderTargets_.load())
        for (AUAudioUnit* unit : targets->audioUnits)
            unit->scheduleMIDIEvent(AUEventSampleTimeImmediate + AUEventSampleTime(frame), 0, NSInteger(length), bytes);
    renderInside_.store(false);
}

// Call with receiveMutex_ held. It sees messages after the channel filter and records them
// whichever route schedules them, so releaseHeld() knows what is sounding.
void MIDIManager::track(const uint8_t* bytes, size_t length) {
    if (length != 3) return;
    const uint8_t kind = bytes[0] & 0xF0, channel = bytes[0] & 0x0F, data1 = bytes[1] & 0x7F, data2 = bytes[2];
    // A note-on with velocity 0 is a note-off in MIDI, so it clears the note.
    if (kind == midi::kNoteOn) heldNotes_[channel][data1] = data2 > 0;
    if (kind == midi::kNoteOff) heldNotes_[channel][data1] = false;
    // On/off controllers switch at the middle: 63 is up, 64 is down.
    if (kind == midi::kControlChange && data1 == midi::kSustainController) heldPedals_[channel] = data2 > 63;
    if (kind == midi::kControlChange &&
        (data1 == midi::kAllSoundOffController || data1 == midi::kAllNotesOffController))
        heldNotes_[channel].reset();
}

// Collects the releases under receiveMutex_ and clears the record, then sends them after unlocking
// so that the units are not called under that lock. With the pedal down and note 60 held on
// channel index 2, it sends B2 40 00 and then 82 3C 00. A second call finds nothing left to send.
void MIDIManager::releaseHeld() {
    std::vector<std::array<uint8_t, 3>> releases;
    {
        std::lock_guard receiving(receiveMutex_);
        for (uint8_t channel = 0; channel < 16; ++channel) {
            if (heldPedals_[channel])
                releases.push_back({uint8_t(midi::kControlChange | channel), midi::kSustainController, 0});
            for (uint8_t note = 0; note < 128; ++note)
                if (heldNotes_[channel][note]) releases.push_back({uint8_t(midi::kNoteOff | channel), note, 0});
            heldNotes_[channel].reset();
        }
        heldPedals_.reset();
    }
    if (releases.empty()) return;
    for (const auto& unit : targetAudioUnits())
        if (unit)
            for (const auto& message : releases)
                unit->auAudioUnit()->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, message.data());
}

// Both callers hold receiveMutex_, which protects the held notes, scheduleHere_ and
// receiveOffset_. The message must have at least its status byte.
void MIDIManager::handleMessage(const uint8_t* bytes, size_t length) {
    const uint8_t status = bytes[0];
    const bool channelMessage = status >= 0x80 && status < 0xF0;
    std::vector<std::shared_ptr<AVAudioUnit>> targets;
    MIDIManagerDelegate* delegate = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Only channel messages carry a channel; system messages reach every receive channel.
        if (channel_ && channelMessage && (status & 0x0F) != *channel_) return;
        // Copied so that the units stay alive and mutex_ is free while they and the delegate are
        // called.
        targets = targets_;
        delegate = delegate_;
    }
    track(bytes, length);
    // Scheduled already, at its frame, where the render side has it.
    if (scheduleHere_)
        for (const auto& unit : targets)
            if (unit)
                unit->auAudioUnit()->scheduleMIDIEvent(AUEventSampleTimeImmediate + AUEventSampleTime(receiveOffset_), 0,
                                                       NSInteger(length), bytes);
    if (delegate) {
        // The delegate gets a copy that lasts for this call only. It runs with receiveMutex_ held,
        // so it must not block on a lock whose holder may call close(), which needs receiveMutex_
        // in releaseHeld(); the host therefore only tries its lifecycle lock in midiReceived().
        std::vector<uint8_t> data(bytes, bytes + length);
        delegate->midiReceived(this, &data);
    }
    // Only controllers learn and move parameters.
    if (length != 3 || (status & 0xF0) != 0xB0) return;
    const uint8_t cc = bytes[1];
    const uint8_t value = bytes[2];

    // One notification is posted for each parameter learned, so one controller that teaches
    // several posts several.
    size_t learned = state_.isLearning() ? state_.learn(cc, mappableControls()) : 0;
    for (size_t i = 0; i < learned; ++i) NotificationCenter::defaultCenter().post(learnedNotification);

    // Looked up after learning, so a mapping made by this very message already moves its
    // parameter.
    const std::vector<int64_t> addresses = state_.addressesFor(cc);
    if (addresses.empty()) return;
    // Maps 0 to 0.0, 64 to about 0.504 and 127 to 1.0.
    const AUValue normalised = AUValue(value) / 127.0f;
    for (const auto& unit : targets) {
        // Addresses are not tied to a unit: each target whose tree has the address is moved.
        // Negative ones are skipped, as the unsigned cast would turn them into huge addresses.
        auto tree = unit ? unit->auAudioUnit()->parameterTree() : nullptr;
        if (!tree) continue;
        for (int64_t address : addresses)
            if (address >= 0)
                if (auto parameter = tree->parameter(AUParameterAddress(address))) parameter->setValue(normalised);
    }
}

}  // namespace vantor
