#pragma once
// The framework's MIDI gateway: one platform client with its input ports (one per source), its
// output port and the destinations it sends to, its virtual ports and endpoint records, the
// listeners and transformers that incoming MIDI reaches, and the SysEx state of its packet path.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/MIDIEvent.h"
#include "midi/EndpointInfo.h"
#include "midi/MIDIEventBuilding.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/names/PlatformNames.h"
#include "platform/midi/UMPToMIDI1.h"

namespace tessaly {

// Receives decoded messages and notifications, on the thread that delivers MIDI (never the render
// thread). Every operation does nothing unless overridden.
class MIDIListener {
public:
    virtual ~MIDIListener() = default;
    virtual void receivedMIDINoteOn(uint8_t /*noteNumber*/, uint8_t /*velocity*/, uint8_t /*channel*/,
                                    std::optional<MIDIUniqueID> /*portID*/, std::optional<MIDITimeStamp> /*timeStamp*/) {}
    virtual void receivedMIDINoteOff(uint8_t /*noteNumber*/, uint8_t /*velocity*/, uint8_t /*channel*/,
                                     std::optional<MIDIUniqueID> /*portID*/, std::optional<MIDITimeStamp> /*timeStamp*/) {}
    virtual void receivedMIDIController(uint8_t /*controller*/, uint8_t /*value*/, uint8_t /*channel*/,
                                        std::optional<MIDIUniqueID> /*portID*/, std::optional<MIDITimeStamp> /*timeStamp*/) {}
    virtual void receivedMIDIAftertouch(uint8_t /*noteNumber*/, uint8_t /*pressure*/, uint8_t /*channel*/,
                                        std::optional<MIDIUniqueID> /*portID*/, std::optional<MIDITimeStamp> /*timeStamp*/) {}
    virtual void receivedMIDIAftertouch(uint8_t /*pressure*/, uint8_t /*channel*/, std::optional<MIDIUniqueID> /*portID*/,
                                        std::optional<MIDITimeStamp> /*timeStamp*/) {}
    virtual void receivedMIDIPitchWheel(uint16_t /*pitchWheelValue*/, uint8_t /*channel*/, std::optional<MIDIUniqueID> /*portID*/,
                                        std::optional<MIDITimeStamp> /*timeStamp*/) {}
    virtual void receivedMIDIProgramChange(uint8_t /*program*/, uint8_t /*channel*/, std::optional<MIDIUniqueID> /*portID*/,
                                           std::optional<MIDITimeStamp> /*timeStamp*/) {}
    virtual void receivedMIDISystemCommand(const std::vector<uint8_t>& /*data*/, std::optional<MIDIUniqueID> /*portID*/,
                                           std::optional<MIDITimeStamp> /*timeStamp*/) {}
    virtual void receivedMIDISetupChange() {}
    virtual void receivedMIDIPropertyChange(const platform::MIDIObjectPropertyChangeNotification& /*propertyChangeInfo*/) {}
    virtual void receivedMIDINotification(const platform::MIDINotification& /*notification*/) {}

    // Not replaceable: the same object.
    bool isEqualTo(const MIDIListener& other) const { return this == &other; }
};

// Rewrites the events of each incoming packet before they are dispatched.
class MIDITransformer {
public:
    virtual ~MIDITransformer() = default;
    // Logs "MIDI Transformer called" and returns the events unchanged.
    virtual std::vector<MIDIEvent> transform(std::vector<MIDIEvent> eventList);
    bool isEqualTo(const MIDITransformer& other) const { return this == &other; }
};

// SysEx assembly from universal packets, per input port.
using UMPSysExAssembly = platform::UMPSysEx7Assembly;

class MIDI {
public:
    // Creates the platform client "Tessaly" (a failure is logged and leaves client() 0). Create
    // objects, the shared one included, on the main thread.
    MIDI();
    // Disposes of the client with its ports and virtual ports; no listener is called afterwards.
    ~MIDI();
    MIDI(const MIDI&) = delete;
    MIDI& operator=(const MIDI&) = delete;

    // The process-wide object, made at the first call (once, even when threads race).
    static std::shared_ptr<MIDI> sharedInstance();
    static void setSharedInstance(std::shared_ptr<MIDI> instance);
    // Enables the network session on every creation (which does nothing on this platform).
    static inline std::atomic<bool> enableNetworkSession{true};
    // Longest SysEx message the inputs assemble; longer ones are dropped.
    static inline std::atomic<size_t> sysExLimit{MIDIPacketParser::kDefaultSysExLimit};

    const std::string clientName = "Tessaly";
    const std::string inputPortName = "MIDI In Port";
    const std::string outputPortName = "MIDI Out Port";

    MIDIClientRef client() const { return client_; }
    std::map<MIDIUniqueID, MIDIPortRef> inputPorts() const;
    // Sources opened for input, by their unique IDs.
    std::map<MIDIUniqueID, MIDIEndpointRef> inputEndpoints() const;
    // Destinations opened for output, by their unique IDs.
    std::map<MIDIUniqueID, MIDIEndpointRef> endpoints() const;
    MIDIPortRef outputPort() const;
    std::vector<MIDIEndpointRef> virtualInputs() const;
    std::vector<MIDIEndpointRef> virtualOutputs() const;
    std::vector<std::shared_ptr<MIDIListener>> listeners() const;
    std::vector<std::shared_ptr<MIDITransformer>> transformers() const;

    // The SysEx state of this object's packet path (parse(packet) below).
    bool isReceivingSysEx() const;
    std::vector<uint8_t> incomingSysEx() const;
    void startReceivingSysEx(const std::vector<uint8_t>& bytes);
    void stopReceivingSysEx();
    // Events of a packet through this object's packet path.
    std::vector<MIDIEvent> parse(const platform::MIDIPacket& packet);

    // ---- Listeners and transformers (a change reaches the next event or packet) ----------------
    void addListener(std::shared_ptr<MIDIListener> listener);
    void removeListener(const MIDIListener& listener);
    void clearListeners();
    void addTransformer(std::shared_ptr<MIDITransformer> transformer);
    void removeTransformer(const MIDITransformer& transformer);
    void clearTransformers();

    // ---- Input -------------------------------------------------------------------------------
    std::vector<MIDIUniqueID> inputUIDs() const;
    std::vector<std::string> inputNames() const;
    std::vector<MIDIEndpointRef> inputRefs() const;
    std::optional<std::string> inputName(MIDIUniqueID uid) const;
    MIDIUniqueID uidForInputAtIndex(long index) const;
    std::vector<EndpointInfo> inputInfos() const;
    // Opens one input port per matching source, under the source's own unique ID (0: every source).
    void openInput(MIDIUniqueID uid = 0);
    void openInput(const std::string& name);
    void openInput(long index);
    // Closes the input of that source (0: every input).
    void closeInput(MIDIUniqueID uid = 0);
    void closeInput(const std::string& name);
    void closeInput(long index);
    void closeAllInputs();
    // Delivers one event to every listener by its status byte.
    void handleMIDIMessage(const MIDIEvent& event, MIDIUniqueID fromInput);

    // ---- Universal packets -------------------------------------------------------------------
    std::vector<MIDIEvent> processUMPMessages(const platform::MIDIEventPacket& packet);
    // A type-3 piece: status-and-count byte, then up to six data bytes.
    std::vector<uint8_t> processUMPSysExMessage(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> incomingUMPSysExMessage() const;

    // ---- Output ------------------------------------------------------------------------------
    std::vector<MIDIUniqueID> destinationUIDs() const;
    std::vector<std::string> destinationNames() const;
    std::vector<MIDIEndpointRef> destinationRefs() const;
    std::string destinationName(MIDIUniqueID uid) const;
    MIDIUniqueID uidForDestinationAtIndex(long index) const;
    std::vector<EndpointInfo> destinationInfos() const;
    void openOutput(MIDIUniqueID uid = 0);
    void openOutput(const std::string& name);
    void openOutput(long index);
    void closeOutput(MIDIUniqueID uid);
    void closeOutput(const std::string& name);
    void closeOutput(long index);
    void clearEndpoints();

    using UIDs = std::optional<std::vector<MIDIUniqueID>>;
    using Refs = std::optional<std::vector<MIDIEndpointRef>>;
    void sendMessage(const std::vector<uint8_t>& data, MIDITimeStamp time = 0, const UIDs& endpointsUIDs = std::nullopt,
                     const Refs& virtualOutputPorts = std::nullopt);
    void sendEvent(const MIDIEvent& event, const UIDs& endpointsUIDs = std::nullopt,
                   const Refs& virtualOutputPorts = std::nullopt);
    void sendNoteOnMessage(uint8_t noteNumber, uint8_t velocity, uint8_t channel = 0, MIDITimeStamp time = 0,
                           const UIDs& endpointsUIDs = std::nullopt, const Refs& virtualOutputPorts = std::nullopt);
    void sendNoteOffMessage(uint8_t noteNumber, uint8_t channel = 0, MIDITimeStamp time = 0,
                            const UIDs& endpointsUIDs = std::nullopt, const Refs& virtualOutputPorts = std::nullopt);
    void sendControllerMessage(uint8_t controller, uint8_t value, uint8_t channel = 0,
                               const UIDs& endpointsUIDs = std::nullopt, const Refs& virtualOutputPorts = std::nullopt);
    void sendPitchBendMessage(uint16_t value, uint8_t channel = 0, const UIDs& endpointsUIDs = std::nullopt,
                              const Refs& virtualOutputPorts = std::nullopt);

    // ---- Virtual ports -----------------------------------------------------------------------
    using Names = std::optional<std::vector<std::string>>;
    void createVirtualPorts(int count = 1, const UIDs& inputPortIDs = std::nullopt, const UIDs& outputPortIDs = std::nullopt,
                            const Names& inputPortNames = std::nullopt, const Names& outputPortNames = std::nullopt);
    void createVirtualInputPorts(int count = 1, const UIDs& uniqueIDs = std::nullopt, const Names& names = std::nullopt);
    void createVirtualOutputPorts(int count = 1, const UIDs& uniqueIDs = std::nullopt, const Names& names = std::nullopt);
    bool destroyAllVirtualInputPorts();
    bool destroyAllVirtualOutputPorts();
    void destroyAllVirtualPorts();
    std::vector<MIDIUniqueID> virtualInputUIDs() const;
    std::vector<std::string> virtualInputNames() const;
    std::vector<MIDIUniqueID> virtualOutputUIDs() const;
    std::vector<std::string> virtualOutputNames() const;
    std::vector<EndpointInfo> virtualInputInfos() const;
    std::vector<EndpointInfo> virtualOutputInfos() const;

    // What the receive blocks hold: the registries, so that they never reach a destroyed object.
    struct Shared;

private:
    struct Endpoint {
        MIDIEndpointRef ref;
        MIDIUniqueID uid;
        std::string name;
    };
    std::vector<Endpoint> sources() const;       // without this object's virtual outputs
    std::vector<Endpoint> destinations() const;  // without this object's virtual inputs
    std::vector<Endpoint> listEndpoints(bool sources) const;
    void closeInputPort(MIDIUniqueID uid, const std::string& name);
    void createVirtualPortsOf(bool inputs, int count, const UIDs& uniqueIDs, const Names& names);
    bool destroyAll(bool inputs);
    bool uniqueIDInUse(MIDIUniqueID id) const;

    std::shared_ptr<platform::MIDIBackend> backend_;
    std::shared_ptr<Shared> shared_;
    MIDIClientRef client_ = 0;
    // The tables below; never held while the backend is called.
    mutable std::mutex mutex_;
    std::map<MIDIUniqueID, MIDIPortRef> inputPorts_;
    std::map<MIDIUniqueID, MIDIEndpointRef> inputEndpoints_;
    std::map<MIDIUniqueID, MIDIEndpointRef> endpoints_;
    MIDIPortRef outputPort_ = 0;
    std::vector<MIDIEndpointRef> virtualInputs_{0};
    std::vector<MIDIEndpointRef> virtualOutputs_{0};
};

}  // namespace tessaly
