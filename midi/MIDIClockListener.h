#pragma once
// Musical positions from an incoming MIDI clock (24 quanta per quarter note): every quantum,
// every quarter note with a count of one to four, every song-position beat (six quanta), and
// the transport's start, stop and continue, reported to beat observers on the receive thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "midi/MIDITransportListeners.h"

namespace tessaly {

class MIDITempoListener;

// Every operation does nothing unless overridden. Called on the MIDI receive thread: return quickly.
class MIDIBeatObserver {
public:
    virtual ~MIDIBeatObserver() = default;
    virtual void preparePlay(bool /*continue*/) {}
    virtual void startFirstBeat(bool /*continue*/) {}
    virtual void stopSRT() {}
    virtual void receivedBeatEvent(uint64_t /*beat*/) {}
    virtual void receivedQuantum(uint64_t /*time*/, uint8_t /*quarterNote*/, uint64_t /*beat*/, uint64_t /*quantum*/) {}
    virtual void receivedQuarterNoteBeat(uint8_t /*quarterNote*/) {}
};

// Told when incoming clock starts and stops and when the tempo text changes.
class MIDITempoObserver {
public:
    virtual ~MIDITempoObserver() = default;
    virtual void midiClockLeaderMode() {}
    virtual void midiClockLeaderEnabled() {}
    virtual void receivedTempo(double /*bpm*/, const std::string& /*label*/) {}
};

class MIDIClockListener : public MIDIBeatObserver,
                          public MIDITempoObserver,
                          public MIDISystemRealTimeObserver,
                          public std::enable_shared_from_this<MIDIClockListener> {
public:
    // Registers the new listener with the transport listener and with the tempo listener (when
    // given). The three refer to one another: detach() (the tempo listener calls it when it goes)
    // takes the clock listener out of both lists so that the group can be freed.
    static std::shared_ptr<MIDIClockListener> make(std::shared_ptr<MIDISystemRealTimeListener> srtListener,
                                                   uint8_t quantumsPerQuarterNote, MIDITempoListener* tempoListener);
    ~MIDIClockListener() override;
    void detach();

    const uint8_t quantumsPerQuarterNote;
    const std::shared_ptr<MIDISystemRealTimeListener> srtListener;

    // One clock quantum; `timeStamp` is the message's host time or 0.
    void midiClockBeat(uint64_t timeStamp);

    void addObserver(std::shared_ptr<MIDIBeatObserver> observer);
    void removeObserver(const MIDIBeatObserver& observer);
    void removeAllObservers() { observers_.removeAll(); }
    std::vector<std::shared_ptr<MIDIBeatObserver>> observers() const { return observers_.snapshot(); }

    void midiClockFollowerMode();
    void midiClockLeaderEnabled() override;

    void startSRT(MIDISystemRealTimeListener& listener) override;
    void stopSRT(MIDISystemRealTimeListener& listener) override;
    void continueSRT(MIDISystemRealTimeListener& listener) override;
    using MIDIBeatObserver::stopSRT;

    // The counters, readable and writable from any thread.
    uint8_t quarterNoteQuantumCounter() const { return quarterNoteQuantumCounter_.load(); }
    void setQuarterNoteQuantumCounter(uint8_t v) { quarterNoteQuantumCounter_.store(v); }
    uint64_t quantumCounter() const { return quantumCounter_.load(); }
    void setQuantumCounter(uint64_t v) { quantumCounter_.store(v); }
    uint64_t sppMIDIBeatCounter() const { return sppMIDIBeatCounter_.load(); }
    void setSppMIDIBeatCounter(uint64_t v) { sppMIDIBeatCounter_.store(v); }
    uint8_t sppMIDIBeatQuantumCounter() const { return sppMIDIBeatQuantumCounter_.load(); }
    void setSppMIDIBeatQuantumCounter(uint8_t v) { sppMIDIBeatQuantumCounter_.store(v); }
    uint8_t fourCount() const { return fourCount_.load(); }
    void setFourCount(uint8_t v) { fourCount_.store(v); }

private:
    MIDIClockListener(std::shared_ptr<MIDISystemRealTimeListener> srt, uint8_t quanta, MIDITempoListener* tempo);
    template <typename F>
    void notify(F&& f) { observers_.forEach(std::forward<F>(f)); }

    friend class MIDITempoListener;
    std::atomic<MIDITempoListener*> tempoListener_;
    std::atomic<uint8_t> quarterNoteQuantumCounter_{0};
    std::atomic<uint64_t> quantumCounter_{0};
    std::atomic<uint64_t> sppMIDIBeatCounter_{0};
    std::atomic<uint8_t> sppMIDIBeatQuantumCounter_{0};
    std::atomic<uint8_t> fourCount_{0};
    std::atomic<bool> sendStart_{false};
    std::atomic<bool> sendContinue_{false};
    ObserverSnapshots<MIDIBeatObserver> observers_;
};

}  // namespace tessaly
