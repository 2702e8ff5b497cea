#pragma once
// Small ready-made listeners: the transport (start, continue and stop real-time messages), omni
// mode (controllers 124/125) and mono/poly mode (126/127), and a generic observer registry.
#include <atomic>
#include <cstdint>
#include <memory>

#include "midi/MIDI.h"
#include "midi/ObserverSnapshots.h"

namespace tessaly {

enum class SRTState { stopped, playing, paused };

class MIDISystemRealTimeListener;

// Told after each transport message, also when the state does not change.
class MIDISystemRealTimeObserver {
public:
    virtual ~MIDISystemRealTimeObserver() = default;
    virtual void startSRT(MIDISystemRealTimeListener& listener) = 0;
    virtual void stopSRT(MIDISystemRealTimeListener& listener) = 0;
    virtual void continueSRT(MIDISystemRealTimeListener& listener) = 0;
};

class MIDISystemRealTimeListener : public MIDIListener {
public:
    // stopped -start/continue-> playing -stop-> paused -stop-> stopped; start/continue -> playing.
    void receivedMIDISystemCommand(const std::vector<uint8_t>& data, std::optional<MIDIUniqueID> portID,
                                   std::optional<MIDITimeStamp> timeStamp) override;

    SRTState state() const { return state_.load(std::memory_order_acquire); }
    void setState(SRTState state) { state_.store(state, std::memory_order_release); }

    // No duplicate check; removal takes every entry that is the object.
    void addObserver(std::shared_ptr<MIDISystemRealTimeObserver> observer) { observers_.add(std::move(observer)); }
    void removeObserver(const MIDISystemRealTimeObserver& observer) { observers_.remove(&observer); }
    void removeAllObservers() { observers_.removeAll(); }
    std::vector<std::shared_ptr<MIDISystemRealTimeObserver>> observers() const { return observers_.snapshot(); }

private:
    std::atomic<SRTState> state_{SRTState::stopped};
    ObserverSnapshots<MIDISystemRealTimeObserver> observers_;
};

class MIDIOMNIListener : public MIDIListener {
public:
    explicit MIDIOMNIListener(bool omni) : omniMode_(omni) {}
    // 125 turns omni on, 124 off; value, channel, port and time are ignored.
    void receivedMIDIController(uint8_t controller, uint8_t value, uint8_t channel, std::optional<MIDIUniqueID> portID,
                                std::optional<MIDITimeStamp> timeStamp) override;
    void omniStateChange() {}
    bool omniMode() const { return omniMode_.load(); }
    void setOmniMode(bool on) { omniMode_.store(on); }

private:
    std::atomic<bool> omniMode_;
};

class MIDIMonoPolyListener : public MIDIListener {
public:
    explicit MIDIMonoPolyListener(bool mono) : monoMode_(mono) {}
    // 126 turns mono on, 127 (poly on) turns it off.
    void receivedMIDIController(uint8_t controller, uint8_t value, uint8_t channel, std::optional<MIDIUniqueID> portID,
                                std::optional<MIDITimeStamp> timeStamp) override;
    void monoPolyChanged() {}
    bool monoMode() const { return monoMode_.load(); }
    void setMonoMode(bool on) { monoMode_.store(on); }

private:
    std::atomic<bool> monoMode_;
};

// The one operation an observer of a registry offers.
class ObserverProtocol {
public:
    virtual ~ObserverProtocol() = default;
    virtual void observerUpdated() = 0;
};

// A registry of observers of type P: add, remove, remove-all and a walk in order.
template <typename P>
class MIDIObserverMaster {
public:
    void addObserver(std::shared_ptr<P> observer) { observers_.add(std::move(observer)); }
    void removeObserver(const P& observer) { observers_.remove(&observer); }
    void removeAllObservers() { observers_.removeAll(); }
    template <typename F>
    void forEachObserver(F&& f) const { observers_.forEach(std::forward<F>(f)); }
    std::vector<std::shared_ptr<P>> observers() const { return observers_.snapshot(); }

private:
    ObserverSnapshots<P> observers_;
};

}  // namespace tessaly
