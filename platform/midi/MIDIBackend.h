#pragma once
// What a MIDI backend implements; the platform calls of MIDIServices.h forward to the current one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/midi/MIDIServices.h"

namespace platform {

class MIDIBackend {
public:
    virtual ~MIDIBackend() = default;
    // "jack" or "loopback".
    virtual std::string name() const = 0;

    virtual OSStatus clientCreate(const std::string& name, MIDINotifyBlock notify, MIDIClientRef* out) = 0;
    // See MIDIClientCreateSharingAudioClient.
    virtual OSStatus clientCreateSharingAudioClient(const std::string& name, const std::string& audioClient,
                                                    MIDINotifyBlock notify, MIDIClientRef* out) {
        (void)audioClient;
        return clientCreate(name, std::move(notify), out);
    }
    virtual OSStatus clientDispose(MIDIClientRef client) = 0;
    virtual OSStatus inputPortCreate(MIDIClientRef client, const std::string& name, MIDIProtocolID protocol,
                                     MIDIReceiveBlock block, MIDIPortRef* out) = 0;
    virtual OSStatus outputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* out) = 0;
    virtual OSStatus portConnectSource(MIDIPortRef port, MIDIEndpointRef source) = 0;
    virtual OSStatus portDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) = 0;
    virtual OSStatus portDispose(MIDIPortRef port) = 0;
    virtual OSStatus destinationCreate(MIDIClientRef client, const std::string& name, MIDIReadBlock block,
                                       MIDIEndpointRef* out) = 0;
    virtual OSStatus sourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* out) = 0;
    virtual OSStatus endpointDispose(MIDIEndpointRef endpoint) = 0;

    virtual ItemCount numberOfSources() = 0;
    virtual MIDIEndpointRef source(ItemCount index) = 0;
    virtual ItemCount numberOfDestinations() = 0;
    virtual MIDIEndpointRef destination(ItemCount index) = 0;

    virtual OSStatus getIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t* out) = 0;
    virtual OSStatus setIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t value) = 0;
    virtual OSStatus getStringProperty(MIDIObjectRef object, const std::string& property, std::string* out) = 0;

    virtual OSStatus send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList& list) = 0;
    virtual OSStatus received(MIDIEndpointRef source, const MIDIPacketList& list) = 0;

    // See MIDITimeStampFrameInCycle. Backends without processing cycles know none.
    virtual bool frameInCycle(MIDITimeStamp, uint32_t*) { return false; }
    // See MIDIInputPortSetRenderReceiver.
    virtual OSStatus portSetRenderReceiver(MIDIPortRef, MIDIRenderReceiver, void*) { return kMIDINotPermitted; }
};

// The backend every call uses: chosen on first use like the audio device (TESSALY_MIDI_BACKEND=
// jack|loopback, else JACK when a server runs and the loopback otherwise).
std::shared_ptr<MIDIBackend> currentMIDIBackend();
// Replaces the current backend (tests); null restores the default choice at the next call.
void setMIDIBackend(std::shared_ptr<MIDIBackend> backend);

std::shared_ptr<MIDIBackend> makeLoopbackMIDIBackend();
// Clients fail to open when no server runs. Null (and no server running) in a program that does
// not link platform_jack.
std::shared_ptr<MIDIBackend> makeJackMIDIBackend();
bool jackMIDIServerRunning();

// What platform_jack registers as it loads.
struct JackMIDIBackendSupport {
    std::shared_ptr<MIDIBackend> (*make)() = nullptr;
    bool (*serverRunning)() = nullptr;
};
void registerJackMIDIBackendSupport(JackMIDIBackendSupport support);

// A unique ID derived from an endpoint's full name: stable across runs, never 0.
MIDIUniqueID uniqueIDForName(const std::string& fullName);
// A unique ID stored as text (a port's metadata): the whole text a decimal number that a
// unique ID holds; none otherwise, so two ports never share an ID by truncation.
std::optional<MIDIUniqueID> uniqueIDFromText(const char* text);
// The ID after `id`, wrapping past the largest one instead of overflowing.
inline MIDIUniqueID nextUniqueID(MIDIUniqueID id) { return MIDIUniqueID(uint32_t(id) + 1u); }

}  // namespace platform
