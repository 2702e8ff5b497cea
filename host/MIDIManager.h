#pragma once
// The standalone application's own MIDI receiver: one client with one input port connected to
// every source (again whenever the setup changes), an optional receive channel, forwarding to
// the hosted units' MIDI blocks, and MIDI learn of controllers onto parameter addresses.
//
// Where the backend hands the port's messages over inside its processing cycle (JACK), each
// message is scheduled on the targets there, at its own frame of that cycle: in a client that
// shares the host's audio JACK client, the same cycle's render plays it. The receive thread then
// keeps the rest (the delegate, learning and mapped controllers, the held notes).
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/MIDIMappings.h"
#include "platform/engine/AudioNode.h"
#include "platform/midi/MIDIByteStream.h"
#include "platform/midi/MIDIServices.h"
#include "platform/midi/UMPToMIDI1.h"
#include "platform/units/EventQueue.h"

namespace vantor {

class MIDIManager;

class MIDIManagerDelegate {
public:
    virtual ~MIDIManagerDelegate() = default;
    // Every forwarded message, on the MIDI receive thread.
    virtual void midiReceived(MIDIManager* midiManager, const std::vector<uint8_t>* data) = 0;
};

class MIDIManager : public MIDIMapDataSource, public MIDIMapDelegate {
public:
    static constexpr const char* midiMappingKey = "midiMappings";
    static constexpr const char* learnedNotification = "midiLearnCCReceived";

    // Creates the client and port, connects every source and loads the mappings stored in
    // `defaults` (null: the standard store). Never fails; MIDI errors are printed. With
    // `audioClient`, the client lives in the JACK client of the host's audio device of that name.
    explicit MIDIManager(UserDefaults* defaults = nullptr, std::function<void(const std::string&)> printer = {},
                         std::string audioClient = {});
    // Disposes of the client: no handler of this manager runs after this returns.
    ~MIDIManager() override;
    MIDIManager(const MIDIManager&) = delete;
    MIDIManager& operator=(const MIDIManager&) = delete;

    // 0...15 against the low four bits of each channel message; absent: every channel. Above 15
    // matches nothing.
    std::optional<uint8_t> midiRXChannel() const;
    void setMidiRXChannel(std::optional<uint8_t> channel);

    // Not owned; must outlive the manager or be cleared first.
    MIDIManagerDelegate* delegate() const;
    void setDelegate(MIDIManagerDelegate* delegate);

    std::vector<std::shared_ptr<platform::AVAudioUnit>> targetAudioUnits() const;
    void setTargetAudioUnits(std::vector<std::shared_ptr<platform::AVAudioUnit>> units);
    void appendTargetAudioUnit(std::shared_ptr<platform::AVAudioUnit> unit);

    bool saveMappingsToUserDefaults() const;
    void setSaveMappingsToUserDefaults(bool on);
    // The second store, off at first (as the application keeps it): each target unit's full
    // state under "midiMappings". While on, setting the targets (or appending one) reads the
    // mappings from their states, and so does every change of the last target's current preset.
    bool saveMappingsToAU() const;
    void setSaveMappingsToAU(bool on);

    std::vector<int64_t> currentlyLearningIDs() const override;
    void prepareToLearnForParam(int64_t id) override;
    // Stops learning one address; saves nothing.
    void finishLearning(int64_t id) override;
    // Stops all learning and saves the mappings.
    void finishLearningAll() override;
    // Saves the mappings now into each store that is on (the user defaults, then the target
    // units' states), so a learned or cleared mapping outlives a quit without Done.
    void saveMappings();
    // The whole list into each target unit's full state ("midiMappings" set, the rest kept; a
    // unit without a state is given none), and back: the mappings of every target's state, in
    // target order, replace the list (also when there are none).
    void writeMappingsToAudioUnits();
    void readMappingsFromAudioUnits();
    // Removes every mapping of the address; saves nothing.
    void deleteMapping(int64_t id) override;

    // Every parameter of every target unit, in tree order.
    NamedIdentifiableList mappableControls() const override;
    MIDIMapDefinitionList midiMappings() const override;
    // Replaces the list without saving.
    void setMidiMappings(const MIDIMapDefinitionList& mappings) override;
    std::vector<MIDIMapBasic> mappings() const { return state_.mappings(); }
    void setMappings(std::vector<MIDIMapBasic> mappings) { state_.setMappings(std::move(mappings)); }

    // Lets the client go when its server has gone away: the JACK library drops clients opened
    // later in the process when a client of a dead server is closed after them.
    void close();
    // A new client and port after the MIDI server went away and came back.
    void reopen();

    platform::MIDIClientRef midiClient() const { return midiClient_; }
    platform::MIDIPortRef midiPort() const { return midiPort_; }
    const std::string& midiInputName() const { return midiInputName_; }
    // The input port as other programs see it (its display name; the port's name when it has none).
    std::string midiInputDisplayName() const;
    // The display names of the sources connected at the last setup change.
    std::vector<std::string> connectedSourceNames() const;
    const std::string& midiClientName() const { return midiClientName_; }

    // The receive path as the port runs it (public so the byte form can be fed directly):
    // every message of the list is handled on its own.
    void receive(const platform::MIDIEventList& list);
    void receiveBytes(const uint8_t* bytes, size_t count);
    // The port's render receiver (one thread at a time; never locks or allocates): the messages of
    // one event to every target at `frame` of the unit's next render, filtered by channel.
    static void renderReceive(void* manager, uint32_t frame, const uint8_t* bytes, size_t length) noexcept;
    // Whether the targets get the port's messages from renderReceive (the port's receive path
    // then schedules nothing itself; bytes fed to receiveBytes are scheduled there).
    bool schedulesOnRenderSide() const { return renderSide_.load(); }

private:
    void open();
    void connectAllSources();
    void handleMessage(const uint8_t* bytes, size_t length);
    // Keeps track of the notes and pedals the forwarded messages hold (receiveMutex_ held).
    void track(const uint8_t* bytes, size_t length);
    // Note-offs and pedal-ups for everything held, to every target: the source that held them
    // went away (or the client did), and no note-off will come from it.
    void releaseHeld();
    void notify(const platform::MIDINotification& notification);
    // Watches the current preset of the last unit of `units` (ending the watch before), then
    // reads the mappings from the units' states: what setting the targets does with the unit store on.
    void targetsChanged(const std::vector<std::shared_ptr<platform::AVAudioUnit>>& units);
    void endPresetWatch();
    // What the render side reads of the targets, published whole (mutex_ held).
    void publishRenderTargets();
    void renderMessage(uint32_t frame, const uint8_t* bytes, size_t length) noexcept;

    std::function<void(const std::string&)> print_;
    UserDefaults* defaults_;
    std::string midiInputName_ = "MIDIManager Input";
    std::string midiClientName_ = "MIDIManager Client";
    std::string audioClient_;
    platform::MIDIClientRef midiClient_ = 0;
    platform::MIDIPortRef midiPort_ = 0;

    // The rest both the receive thread and the main thread touch, under one lock (the receive
    // thread is not the render thread). Units' MIDI blocks and parameter writes run outside it.
    mutable std::mutex mutex_;
    std::optional<uint8_t> channel_;
    std::vector<std::string> connectedSources_;
    MIDIManagerDelegate* delegate_ = nullptr;
    std::vector<std::shared_ptr<platform::AVAudioUnit>> targets_;
    bool saveToUserDefaults_ = true;
    bool saveToAU_ = false;
    MIDIMappingState state_;  // locks on its own

    // The current-preset watch on one target unit (kvoToken): the unit's observer reaches the
    // manager through `watch_`, which the destructor clears under its lock.
    struct PresetWatch;
    std::shared_ptr<PresetWatch> watch_;
    std::weak_ptr<platform::AUAudioUnit> watchedUnit_;  // mutex_
    uint64_t watchToken_ = 0;                            // mutex_

    // The receive thread's own: SysEx reassembly of the byte stream and of universal packets.
    static constexpr size_t kSysExLimit = size_t(1) << 20;
    platform::UMPSysEx7Assembly umpSysEx_;
    std::vector<uint8_t> sysEx_;
    platform::MIDIByteStreamSplitter splitter_;
    std::mutex receiveMutex_;  // one receive at a time
    uint32_t receiveOffset_ = 0;  // the frame the message being handled is scheduled at
    bool scheduleHere_ = true;    // whether it is scheduled here (or was on the render side)
    // What the forwarded messages hold down, per channel (receiveMutex_).
    std::array<std::bitset<128>, 16> heldNotes_{};
    std::bitset<16> heldPedals_{};

    // The render side. The targets as it reads them: replaced whole, the old list freed once the
    // render side is not inside it.
    struct RenderTargets {
        std::vector<std::shared_ptr<platform::AVAudioUnit>> units;
        std::vector<platform::AUAudioUnit*> audioUnits;
    };
    std::atomic<const RenderTargets*> renderTargets_{nullptr};
    std::unique_ptr<const RenderTargets> ownedRenderTargets_;  // mutex_
    std::atomic<bool> renderInside_{false};
    std::atomic<int> renderChannel_{-1};  // the receive channel; -1: every channel
    std::atomic<bool> renderSide_{false};
    // The render thread's own: the event split into messages, SysEx reassembled up to what a
    // unit's event queue takes.
    platform::MIDIByteStreamSplitter renderSplitter_;
    std::array<uint8_t, platform::RenderEventQueue::kMaxSysExBytes> renderSysEx_{};
    size_t renderSysExLength_ = 0;
    bool renderSysExTooLong_ = false;
};

}  // namespace vantor
