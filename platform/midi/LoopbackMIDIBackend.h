#pragma once
// MIDI inside the process: clients, ports and virtual endpoints that reach one another, for tests.
// Delivery is synchronous by default (blocks run on the sending thread before the call returns);
// with a receive thread, blocks run there in order, as they would on a real MIDI server.
// Failures of every platform call can be injected.
#include <memory>
#include <string>

#include "platform/midi/MIDIBackend.h"

namespace platform {

enum class LoopbackOperation {
    clientCreate,
    clientDispose,
    inputPortCreate,
    outputPortCreate,
    destinationCreate,
    sourceCreate,
    connectSource,
    disconnectSource,
    portDispose,
    endpointDispose,
    send,
    received,
    setProperty,
};

class LoopbackMIDIBackend : public MIDIBackend {
public:
    LoopbackMIDIBackend();
    ~LoopbackMIDIBackend() override;

    // False: blocks run on the loopback's own receive thread, in the order of the calls.
    void setSynchronousDelivery(bool synchronous);
    // Waits until the receive thread has run every block queued so far.
    void flush();
    // The next `times` calls of `operation` fail with `status` and change nothing.
    void failNext(LoopbackOperation operation, OSStatus status, int times = 1);
    void clearFailures();
    // Gives an object a string property, such as a model or a maker (tests of endpoint records).
    void setStringProperty(MIDIObjectRef object, const std::string& property, const std::string& value);

    std::string name() const override { return "loopback"; }
    OSStatus clientCreate(const std::string& name, MIDINotifyBlock notify, MIDIClientRef* out) override;
    OSStatus clientDispose(MIDIClientRef client) override;
    OSStatus inputPortCreate(MIDIClientRef client, const std::string& name, MIDIProtocolID protocol,
                             MIDIReceiveBlock block, MIDIPortRef* out) override;
    OSStatus outputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* out) override;
    OSStatus portConnectSource(MIDIPortRef port, MIDIEndpointRef source) override;
    OSStatus portDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) override;
    OSStatus portDispose(MIDIPortRef port) override;
    OSStatus destinationCreate(MIDIClientRef client, const std::string& name, MIDIReadBlock block,
                               MIDIEndpointRef* out) override;
    OSStatus sourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* out) override;
    OSStatus endpointDispose(MIDIEndpointRef endpoint) override;
    ItemCount numberOfSources() override;
    MIDIEndpointRef source(ItemCount index) override;
    ItemCount numberOfDestinations() override;
    MIDIEndpointRef destination(ItemCount index) override;
    OSStatus getIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t* out) override;
    OSStatus setIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t value) override;
    OSStatus getStringProperty(MIDIObjectRef object, const std::string& property, std::string* out) override;
    OSStatus send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList& list) override;
    OSStatus received(MIDIEndpointRef source, const MIDIPacketList& list) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
