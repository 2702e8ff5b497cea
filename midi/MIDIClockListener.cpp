/*
 * Turns incoming clock quanta into quarter notes, song-position beats and start signals for the
 * beat observers. The transport callbacks only set counters and flags and announce what is coming;
 * midiClockBeat() acts on them at the next quarter note, and only while the transport listener
 * reports playing. The counters are separate atomics, so another thread reading several of them
 * may see values from different quanta.
 */
#include "midi/MIDIClockListener.h"

#include <string>

#include "engine/Log.h"
#include "midi/MIDITempoListener.h"

namespace tessaly {

using platform::OSLogType;

MIDIClockListener::MIDIClockListener(std::shared_ptr<MIDISystemRealTimeListener> srt, uint8_t quanta,
                                     MIDITempoListener* tempo)
    : quantumsPerQuarterNote(quanta), srtListener(std::move(srt)), tempoListener_(tempo) {}

std::shared_ptr<MIDIClockListener> MIDIClockListener::make(std::shared_ptr<MIDISystemRealTimeListener> srtListener,
                                                           uint8_t quantumsPerQuarterNote, MIDITempoListener* tempoListener) {
    std::shared_ptr<MIDIClockListener> listener(
        new MIDIClockListener(std::move(srtListener), quantumsPerQuarterNote, tempoListener));
    // Registration hands out a shared pointer to the listener, which exists only after
    // construction, so it happens here and not in the constructor.
    if (listener->srtListener) listener->srtListener->addObserver(listener);
    if (tempoListener) tempoListener->addObserver(listener);
    return listener;
}

MIDIClockListener::~MIDIClockListener() { observers_.removeAll(); }

void MIDIClockListener::detach() {
    if (srtListener) srtListener->removeObserver(*this);
    // Swapping in null first means a repeated detach() finds no tempo listener and does not
    // unregister from it twice.
    if (auto* tempo = tempoListener_.exchange(nullptr)) tempo->removeObserver(*this);
    observers_.removeAll();
}

void MIDIClockListener::addObserver(std::shared_ptr<MIDIBeatObserver> observer) {
    observers_.add(std::move(observer));
    Log("[MIDIClockListener:addObserver] (" + std::to_string(observers_.size()) + " observers)", LogCategory::midi,
        OSLogType::info);
}

void MIDIClockListener::removeObserver(const MIDIBeatObserver& observer) {
    observers_.remove(&observer);
    Log("[MIDIClockListener:removeObserver] (" + std::to_string(observers_.size()) + " observers)", LogCategory::midi,
        OSLogType::info);
}

void MIDIClockListener::midiClockFollowerMode() {
    Log("MIDI Clock Follower", LogCategory::midi, OSLogType::info);
    quarterNoteQuantumCounter_.store(0);
}

void MIDIClockListener::midiClockLeaderEnabled() {
    Log("MIDI Clock Leader Enabled", LogCategory::midi, OSLogType::info);
    quarterNoteQuantumCounter_.store(0);
}

void MIDIClockListener::startSRT(MIDISystemRealTimeListener&) {
    Log("Beat: [Start]", LogCategory::midi, OSLogType::info);
    sppMIDIBeatCounter_.store(0);
    quarterNoteQuantumCounter_.store(0);
    // Zero means no quarter has been counted yet; the first one after a start becomes 1.
    fourCount_.store(0);
    sendStart_.store(true);
    notify([](MIDIBeatObserver& o) { o.preparePlay(false); });
}

void MIDIClockListener::stopSRT(MIDISystemRealTimeListener&) {
    Log("Beat: [Stop]", LogCategory::midi, OSLogType::info);
    notify([](MIDIBeatObserver& o) { o.stopSRT(); });
}

void MIDIClockListener::continueSRT(MIDISystemRealTimeListener&) {
    Log("Beat: [Continue]", LogCategory::midi, OSLogType::info);
    // The counters keep their values, so counting resumes where it stood. If 10 quanta of a
    // 24-quantum quarter had passed, startFirstBeat comes with the fifteenth quantum after this,
    // at the next quarter.
    sendContinue_.store(true);
    notify([](MIDIBeatObserver& o) { o.preparePlay(true); });
}

void MIDIClockListener::midiClockBeat(uint64_t timeStamp) {
    uint64_t quantum = quantumCounter_.fetch_add(1) + 1;
    auto reportQuantum = [&] {
        uint8_t four = fourCount_.load();
        uint64_t beat = sppMIDIBeatCounter_.load();
        notify([&](MIDIBeatObserver& o) { o.receivedQuantum(timeStamp, four, beat, quantum); });
    };
    // When not playing, only the running quantum number moves on; observers get the last quarter
    // and beat again.
    if (!srtListener || srtListener->state() != SRTState::playing) {
        reportQuantum();
        return;
    }
    uint8_t inQuarter = uint8_t(quarterNoteQuantumCounter_.fetch_add(1) + 1);
    if (inQuarter == 1) {
        uint8_t four = fourCount_.load() >= 4 ? 1 : uint8_t(fourCount_.load() + 1);
        fourCount_.store(four);
        if (logEnabled.load(std::memory_order_relaxed)) Log(std::string(four, ' '), int(four), LogCategory::midi, OSLogType::info);
        bool cont = sendContinue_.load();
        // The flags are cleared after the call, so startFirstBeat is sent once per start or
        // continue, and before the quarter note it belongs to. If both are pending, it is reported
        // as a continue.
        if (sendStart_.load() || cont) {
            notify([&](MIDIBeatObserver& o) { o.startFirstBeat(cont); });
            sendStart_.store(false);
            sendContinue_.store(false);
        }
        notify([&](MIDIBeatObserver& o) { o.receivedQuarterNoteBeat(four); });
    } else if (inQuarter == quantumsPerQuarterNote) {
        quarterNoteQuantumCounter_.store(0);
    }
    reportQuantum();
    // The beat advances on the quantum after the sixth, so that beat 0 is reported too: counting
    // from zero, quanta 1, 7 and 13 report beats 0, 1 and 2.
    if (sppMIDIBeatQuantumCounter_.load() == 6) {
        sppMIDIBeatQuantumCounter_.store(0);
        sppMIDIBeatCounter_.fetch_add(1);
    }
    if (sppMIDIBeatQuantumCounter_.fetch_add(1) + 1 == 1) {
        uint64_t beat = sppMIDIBeatCounter_.load();
        notify([&](MIDIBeatObserver& o) { o.receivedBeatEvent(beat); });
        if (logEnabled.load(std::memory_order_relaxed))
            Log(std::string(6, ' '), int(beat % 16) + 1, LogCategory::midi, OSLogType::info);
    }
}

}  // namespace tessaly
