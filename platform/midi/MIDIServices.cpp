/*
 * Walks and builds MIDI packet lists in memory, picks the process-wide MIDI backend, and forwards
 * the MIDI calls to it. A forwarded call takes its own shared reference through
 * currentMIDIBackend(), which creates the backend on first use unless one was set before. JACK is
 * reached only through registered functions, so registration has to come before the first call
 * that needs a backend for JACK to be chosen. The network session at the end uses no backend and
 * just stores its settings.
 */
#include "platform/midi/MIDIServices.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/midi/MIDIBackend.h"

namespace platform {

// ---- Packet lists ------------------------------------------------------------------------------

uint32_t MIDIPacketList::numPackets() const {
    if (!bytes_ || size_ < 4) return 0;
    uint32_t count;
    // Copied rather than read through a cast, since the bytes may start at any alignment.
    std::memcpy(&count, bytes_, 4);
    return count;
}

// The first packet follows the 4-byte count. The stored count is only an upper bound, because
// load() ends the walk early when the bytes run out.
MIDIPacketList::Iterator MIDIPacketList::begin() const { return Iterator(this, 4, numPackets()); }

MIDIPacketList::Iterator::Iterator(const MIDIPacketList* list, size_t offset, uint32_t remaining)
    : list_(list), offset_(offset), remaining_(remaining) {
    load();
}

// Decodes the packet at offset_ into packet_, whose data pointer refers to the list's own memory,
// so that memory must outlive the packet. The offset is compared with the size before subtracting
// because it can lie past the end: in a 17-byte list, a packet at 4 with 3 data bytes fits
// exactly, but the next offset rounds up to 20, and 17 - 20 would wrap to a huge unsigned value.
void MIDIPacketList::Iterator::load() {
    if (remaining_ == 0) return;
    // A packet whose header or data would run past the list ends the walk.
    if (offset_ > list_->size_ || list_->size_ - offset_ < kMIDIPacketHeaderSize) {
        // Iterators compare by remaining_ alone, so zero makes this one equal to end().
        remaining_ = 0;
        return;
    }
    const uint8_t* p = list_->bytes_ + offset_;
    std::memcpy(&packet_.timeStamp, p, 8);
    std::memcpy(&packet_.length, p + 8, 2);
    if (list_->size_ - offset_ - kMIDIPacketHeaderSize < packet_.length) {
        remaining_ = 0;
        return;
    }
    packet_.data = p + kMIDIPacketHeaderSize;
}

MIDIPacketList::Iterator& MIDIPacketList::Iterator::operator++() {
    if (remaining_ == 0) return *this;
    --remaining_;
    // Must run before load(), which overwrites the length of the packet being left.
    offset_ = nextMIDIPacketOffset(offset_, packet_.length);
    load();
    return *this;
}

void MIDIPacketListBuilder::init() {
    // The four zero bytes are the packet count, so a builder with no packets still gives a
    // well-formed list.
    bytes_.assign(4, 0);
    count_ = 0;
}

// The new packet starts at the current end, which is always a multiple of 4. Three data bytes
// added at offset 4 grow the list to 20: 10 of header, 3 of data, 3 of zero padding. Growing may
// move the storage, so views from list() must be taken again afterwards, and data must not point
// into this builder.
bool MIDIPacketListBuilder::add(MIDITimeStamp timeStamp, const uint8_t* data, size_t length) {
    if (length > 0xFFFF) return false;
    size_t offset = bytes_.size();
    size_t end = nextMIDIPacketOffset(offset, length);
    bytes_.resize(end, 0);
    uint16_t len = uint16_t(length);
    std::memcpy(bytes_.data() + offset, &timeStamp, 8);
    std::memcpy(bytes_.data() + offset + 8, &len, 2);
    // An empty packet may come with a null pointer, which memcpy must not be given.
    if (length) std::memcpy(bytes_.data() + offset + kMIDIPacketHeaderSize, data, length);
    ++count_;
    // The stored count is refreshed on each add, so list() needs no finishing step.
    std::memcpy(bytes_.data(), &count_, 4);
    return true;
}

// ---- Backend choice ----------------------------------------------------------------------------

namespace {
std::mutex backendMutex;
std::shared_ptr<MIDIBackend> backend;

// A function-local static exists from its first use, so registration also works from another
// file's static initializer.
JackMIDIBackendSupport& jackSupport() {
    static JackMIDIBackendSupport support;
    return support;
}

// Runs with backendMutex held, so nothing called from here may ask for the current backend. Asking
// for "jack" skips the server check but still falls back to loopback if no backend is made; any
// value other than the two names is treated like an unset variable.
std::shared_ptr<MIDIBackend> defaultBackend() {
    const char* choice = std::getenv("TESSALY_MIDI_BACKEND");
    std::string c = choice ? choice : "";
    if (c == "loopback") return makeLoopbackMIDIBackend();
    if (c == "jack") {
        if (auto jack = makeJackMIDIBackend()) return jack;
        return makeLoopbackMIDIBackend();
    }
    if (jackMIDIServerRunning())
        if (auto jack = makeJackMIDIBackend()) return jack;
    return makeLoopbackMIDIBackend();
}
}  // namespace

void registerJackMIDIBackendSupport(JackMIDIBackendSupport support) { jackSupport() = support; }

std::shared_ptr<MIDIBackend> makeJackMIDIBackend() { return jackSupport().make ? jackSupport().make() : nullptr; }

bool jackMIDIServerRunning() { return jackSupport().serverRunning && jackSupport().serverRunning(); }

// Returns a shared reference, so a backend replaced during a call stays alive until that call
// ends.
std::shared_ptr<MIDIBackend> currentMIDIBackend() {
    std::lock_guard lock(backendMutex);
    if (!backend) backend = defaultBackend();
    return backend;
}

// Null makes the next call choose a default again. The previous backend is released under the
// lock, so if this was its last reference, its destructor must not call back into the backend
// lookup. Refs obtained earlier will go to the new backend.
void setMIDIBackend(std::shared_ptr<MIDIBackend> b) {
    std::lock_guard lock(backendMutex);
    backend = std::move(b);
}

// The same name gives the same ID in every run, but different names can collide.
MIDIUniqueID uniqueIDForName(const std::string& fullName) {
    // FNV-1a over the name, folded into a signed 32-bit value other than 0.
    uint32_t h = 2166136261u;
    // Unsigned, so that bytes from 0x80 up are not sign-extended before the XOR.
    for (unsigned char c : fullName) {
        h ^= c;
        h *= 16777619u;
    }
    auto id = static_cast<MIDIUniqueID>(h);
    return id == 0 ? 1 : id;
}

// Accepts only a whole decimal number in the 32-bit signed range: "-12" gives -12, while "12a",
// "+5", " 5" and "2147483648" give nothing. "0" is accepted, although uniqueIDForName() never
// returns it.
std::optional<MIDIUniqueID> uniqueIDFromText(const char* text) {
    if (!text || !*text) return std::nullopt;
    const char* end = text + std::strlen(text);
    MIDIUniqueID id = 0;
    const auto [stop, ec] = std::from_chars(text, end, id);
    if (ec != std::errc() || stop != end) return std::nullopt;
    return id;
}

// ---- The calls ---------------------------------------------------------------------------------

OSStatus MIDIClientCreateWithBlock(const std::string& name, MIDIClientRef* out, MIDINotifyBlock notify) {
    // The lock is already released when the backend runs, so a backend that blocks here does not
    // hold up other callers.
    return currentMIDIBackend()->clientCreate(name, std::move(notify), out);
}
OSStatus MIDIClientCreateSharingAudioClient(const std::string& name, const std::string& audioClient, MIDIClientRef* out,
                                            MIDINotifyBlock notify) {
    return currentMIDIBackend()->clientCreateSharingAudioClient(name, audioClient, std::move(notify), out);
}
OSStatus MIDIInputPortSetRenderReceiver(MIDIPortRef port, MIDIRenderReceiver receiver, void* context) {
    return currentMIDIBackend()->portSetRenderReceiver(port, receiver, context);
}
bool MIDITimeStampFrameInCycle(MIDITimeStamp timeStamp, uint32_t* frame) {
    // A null frame gives false before any backend is looked up or created.
    return frame && currentMIDIBackend()->frameInCycle(timeStamp, frame);
}

OSStatus MIDIClientDispose(MIDIClientRef client) { return currentMIDIBackend()->clientDispose(client); }
OSStatus MIDIInputPortCreateWithProtocol(MIDIClientRef client, const std::string& portName, MIDIProtocolID protocol,
                                         MIDIPortRef* outPort, MIDIReceiveBlock block) {
    return currentMIDIBackend()->inputPortCreate(client, portName, protocol, std::move(block), outPort);
}
OSStatus MIDIOutputPortCreate(MIDIClientRef client, const std::string& portName, MIDIPortRef* outPort) {
    return currentMIDIBackend()->outputPortCreate(client, portName, outPort);
}
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source) {
    return currentMIDIBackend()->portConnectSource(port, source);
}
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) {
    return currentMIDIBackend()->portDisconnectSource(port, source);
}
OSStatus MIDIPortDispose(MIDIPortRef port) { return currentMIDIBackend()->portDispose(port); }
OSStatus MIDIDestinationCreateWithBlock(MIDIClientRef client, const std::string& name, MIDIEndpointRef* outDest,
                                        MIDIReadBlock block) {
    return currentMIDIBackend()->destinationCreate(client, name, std::move(block), outDest);
}
OSStatus MIDISourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* outSource) {
    return currentMIDIBackend()->sourceCreate(client, name, outSource);
}
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint) { return currentMIDIBackend()->endpointDispose(endpoint); }
ItemCount MIDIGetNumberOfSources() { return currentMIDIBackend()->numberOfSources(); }
MIDIEndpointRef MIDIGetSource(ItemCount index) { return currentMIDIBackend()->source(index); }
ItemCount MIDIGetNumberOfDestinations() { return currentMIDIBackend()->numberOfDestinations(); }
MIDIEndpointRef MIDIGetDestination(ItemCount index) { return currentMIDIBackend()->destination(index); }
OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t* outValue) {
    return currentMIDIBackend()->getIntegerProperty(object, property, outValue);
}
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t value) {
    return currentMIDIBackend()->setIntegerProperty(object, property, value);
}
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const std::string& property, std::string* outValue) {
    return currentMIDIBackend()->getStringProperty(object, property, outValue);
}
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList& list) {
    return currentMIDIBackend()->send(port, destination, list);
}
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList& list) {
    return currentMIDIBackend()->received(source, list);
}

// ---- Network session ---------------------------------------------------------------------------

namespace {
// The session object has no fields; its state lives in these atomics. A setting and the counter
// change in separate steps, so another thread may see the new setting with the old count.
std::atomic<bool> sessionEnabled{false};
std::atomic<int> sessionPolicy{MIDINetworkSession::kMIDINetworkConnectionPolicy_NoOne};
std::atomic<int> sessionConfigurations{0};
}  // namespace

MIDINetworkSession& MIDINetworkSession::defaultSession() {
    static MIDINetworkSession session;
    return session;
}
bool MIDINetworkSession::isEnabled() const { return sessionEnabled.load(); }
void MIDINetworkSession::setEnabled(bool enabled) {
    sessionEnabled = enabled;
    // Counts calls, not changes: setting the same value twice adds two.
    ++sessionConfigurations;
}
int MIDINetworkSession::connectionPolicy() const { return sessionPolicy.load(); }
void MIDINetworkSession::setConnectionPolicy(int policy) {
    sessionPolicy = policy;
    ++sessionConfigurations;
}
int MIDINetworkSession::configurationCount() const { return sessionConfigurations.load(); }

}  // namespace platform
