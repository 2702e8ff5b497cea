/*
 * Owns the MIDI client and the registries of listeners and transformers. What the platform
 * callback needs sits in a separate Shared object, which the callback co-owns. The registries are
 * copy-on-write: a change builds a new list under registryMutex and swaps the pointer, while
 * notify walks the snapshot it took. Ports and endpoints are guarded by mutex_ and the SysEx
 * parser by sysExMutex, and the accessors return copies, so callers need no lock.
 */
#include "midi/MIDI.h"

#include <algorithm>

#include "engine/Log.h"
#include "midi/MIDIShared.h"

namespace tessaly {

using platform::OSLogType;

// The default passes the events through unchanged.
std::vector<MIDIEvent> MIDITransformer::transform(std::vector<MIDIEvent> eventList) {
    Log("MIDI Transformer called", LogCategory::midi, OSLogType::info);
    return eventList;
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<MIDI> sharedObject;
std::once_flag sharedOnce;
}  // namespace

std::shared_ptr<MIDI> MIDI::sharedInstance() {
    std::call_once(sharedOnce, [] {
        // Built before sharedMutex is taken, so the constructor and its platform calls do not run
        // under that lock.
        auto made = std::make_shared<MIDI>();
        std::lock_guard lock(sharedMutex);
        if (!sharedObject) sharedObject = std::move(made);
    });
    // Locked again because setSharedInstance can replace the pointer at any time after creation.
    std::lock_guard lock(sharedMutex);
    return sharedObject;
}

void MIDI::setSharedInstance(std::shared_ptr<MIDI> instance) {
    // Uses up the flag with an empty body, so a later sharedInstance does not create a default
    // object. If a creation is under way, this waits for it and then replaces its result. A null
    // instance stays in place and sharedInstance returns null.
    std::call_once(sharedOnce, [] {});
    std::lock_guard lock(sharedMutex);
    sharedObject = std::move(instance);
}

MIDI::MIDI() : backend_(platform::currentMIDIBackend()), shared_(std::make_shared<Shared>()) {
    Log("Initializing MIDI", LogCategory::midi, OSLogType::info);
    if (enableNetworkSession) {
        auto& session = platform::MIDINetworkSession::defaultSession();
        session.setEnabled(true);
        session.setConnectionPolicy(platform::MIDINetworkSession::kMIDINetworkConnectionPolicy_Anyone);
    }
    // Set before the client exists, so the limit holds before the first notification can arrive.
    shared_->parser.sysExLimit = sysExLimit;
    // The callback captures a copy of shared_ instead of this, so Shared stays alive for as long
    // as the callback does.
    auto status = backend_->clientCreate(
        clientName, [shared = shared_](const platform::MIDINotification& n) { shared->notify(n); }, &client_);
    if (status != platform::noErr) {
        // Zero marks the missing client and makes the destructor skip the dispose call.
        // Construction still succeeds, and the registries and parser work without a client.
        client_ = 0;
        Log("Error creating MIDI client: " + std::to_string(status), LogCategory::midi, OSLogType::error);
    }
}

MIDI::~MIDI() {
    if (client_) backend_->clientDispose(client_);
}

std::map<MIDIUniqueID, MIDIPortRef> MIDI::inputPorts() const {
    std::lock_guard lock(mutex_);
    return inputPorts_;
}
std::map<MIDIUniqueID, MIDIEndpointRef> MIDI::inputEndpoints() const {
    std::lock_guard lock(mutex_);
    return inputEndpoints_;
}
std::map<MIDIUniqueID, MIDIEndpointRef> MIDI::endpoints() const {
    std::lock_guard lock(mutex_);
    return endpoints_;
}
MIDIPortRef MIDI::outputPort() const {
    std::lock_guard lock(mutex_);
    return outputPort_;
}
std::vector<MIDIEndpointRef> MIDI::virtualInputs() const {
    std::lock_guard lock(mutex_);
    return virtualInputs_;
}
std::vector<MIDIEndpointRef> MIDI::virtualOutputs() const {
    std::lock_guard lock(mutex_);
    return virtualOutputs_;
}
// A copy of the current list; its shared pointers keep the listeners alive even if they are
// removed meanwhile.
std::vector<std::shared_ptr<MIDIListener>> MIDI::listeners() const { return *shared_->listenerSnapshot(); }
std::vector<std::shared_ptr<MIDITransformer>> MIDI::transformers() const { return *shared_->transformerSnapshot(); }

bool MIDI::isReceivingSysEx() const {
    std::lock_guard lock(shared_->sysExMutex);
    return shared_->parser.isReceivingSysEx();
}
std::vector<uint8_t> MIDI::incomingSysEx() const {
    std::lock_guard lock(shared_->sysExMutex);
    return shared_->parser.incomingSysEx();
}
void MIDI::startReceivingSysEx(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(shared_->sysExMutex);
    shared_->parser.startReceivingSysEx(bytes);
}
void MIDI::stopReceivingSysEx() {
    std::lock_guard lock(shared_->sysExMutex);
    shared_->parser.stopReceivingSysEx();
}
// The parser carries an unfinished SysEx message from one packet to the next, so packets must come
// in order; the lock keeps two calls from mixing their bytes.
std::vector<MIDIEvent> MIDI::parse(const platform::MIDIPacket& packet) {
    std::lock_guard lock(shared_->sysExMutex);
    return shared_->parser.events(packet);
}

void MIDI::addListener(std::shared_ptr<MIDIListener> listener) {
    if (!listener) return;
    std::lock_guard lock(shared_->registryMutex);
    // The old list is never edited, since a notify in progress may still be walking it.
    auto next = std::make_shared<Shared::Listeners>(*shared_->listeners);
    // Duplicates are kept: a listener added twice is called twice per notification.
    next->push_back(std::move(listener));
    shared_->listeners = std::move(next);
}

void MIDI::removeListener(const MIDIListener& listener) {
    std::lock_guard lock(shared_->registryMutex);
    auto next = std::make_shared<Shared::Listeners>(*shared_->listeners);
    // Drops every equal entry, so one call undoes repeated additions; without a match the list
    // stays the same.
    std::erase_if(*next, [&](const auto& l) { return l->isEqualTo(listener); });
    shared_->listeners = std::move(next);
}

void MIDI::clearListeners() {
    std::lock_guard lock(shared_->registryMutex);
    // An empty list rather than null, because the add and remove methods dereference this pointer.
    shared_->listeners = std::make_shared<Shared::Listeners>();
}

void MIDI::addTransformer(std::shared_ptr<MIDITransformer> transformer) {
    if (!transformer) return;
    std::lock_guard lock(shared_->registryMutex);
    auto next = std::make_shared<Shared::Transformers>(*shared_->transformers);
    // Appending keeps the transformers in the order they were added.
    next->push_back(std::move(transformer));
    shared_->transformers = std::move(next);
}

void MIDI::removeTransformer(const MIDITransformer& transformer) {
    std::lock_guard lock(shared_->registryMutex);
    auto next = std::make_shared<Shared::Transformers>(*shared_->transformers);
    std::erase_if(*next, [&](const auto& t) { return t->isEqualTo(transformer); });
    shared_->transformers = std::move(next);
}

void MIDI::clearTransformers() {
    std::lock_guard lock(shared_->registryMutex);
    shared_->transformers = std::make_shared<Shared::Transformers>();
}

void MIDI::Shared::notify(const platform::MIDINotification& n) const {
    // The snapshot fixes who is called: a listener removed during the loop still gets this
    // notification, and one added waits for the next.
    auto list = listenerSnapshot();
    for (const auto& l : *list) {
        if (n.messageID == platform::kMIDIMsgSetupChanged)
            l->receivedMIDISetupChange();
        else if (n.messageID == platform::kMIDIMsgPropertyChanged)
            l->receivedMIDIPropertyChange(static_cast<const platform::MIDIObjectPropertyChangeNotification&>(n));
        else
            l->receivedMIDINotification(n);
    }
}

}  // namespace tessaly
