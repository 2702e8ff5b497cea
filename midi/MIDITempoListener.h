#pragma once
// Follows an external MIDI clock: the tempo from the time stamps of clock messages, its text, and
// whether clock is arriving (a 1.6 s watchdog); feeds a clock listener and forwards every system
// message to a transport listener. Nothing on the receive thread allocates or locks: the histories
// are fixed rings made at construction.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "midi/MIDIClockListener.h"
#include "midi/MIDITransportListeners.h"
#include "platform/audio/Time.h"

namespace tessaly {

// The newest values of a stream, at most `capacity` of them, oldest first.
class HistoryRing {
public:
    explicit HistoryRing(size_t capacity = 0) : values_(capacity) {}
    void push(double v) {
        if (values_.empty()) return;
        if (count_ == values_.size()) {
            head_ = (head_ + 1) % values_.size();
            --count_;
        }
        values_[(head_ + count_) % values_.size()] = v;
        ++count_;
    }
    size_t size() const { return count_; }
    size_t capacity() const { return values_.size(); }
    // i = 0 is the oldest held value.
    double operator[](size_t i) const { return values_[(head_ + i) % values_.size()]; }
    void clear() { head_ = count_ = 0; }

private:
    std::vector<double> values_;
    size_t head_ = 0;
    size_t count_ = 0;
};

struct MeanStd {
    double mean = 0;
    double std = 0;
};

struct ValueSmoothing {
    double smoothed = 0;
    double factor = 0;
    double priorDataFactor = 1;
};

// The short-term average: the mean and sample deviation of the newest countLimit + 1 values.
struct BPMHistoryAveraging {
    explicit BPMHistoryAveraging(int countLimit = 0) : countLimit(countLimit < 0 ? 0 : countLimit), bpmHistory(size_t(this->countLimit) + 1) {}
    int countLimit;
    HistoryRing bpmHistory;
    struct Results {
        double avg = 0;
        double std = 0;
    } results;
    void record(double value);
};

// The long-term history (385 samples), window statistics over the newest 3...384 and a trend line.
struct BPMHistoryStatistics {
    static constexpr size_t regressionCountIndex = 5;
    static constexpr std::array<size_t, 8> historyCounts{3, 6, 12, 24, 48, 96, 192, 384};
    static constexpr size_t kCapacity = 385;
    static constexpr int BEAT_TICKS_PER_QUARTER = 24;
    // Every measured tempo carries this offset.
    static constexpr double kMeasurementOffset = 0.055;

    HistoryRing bpmHistory{kCapacity};
    HistoryRing timeHistory{kCapacity};
    std::vector<MeanStd> bpmStats;                  // empty, or one pair per history count
    std::vector<MeanStd> timeStats;
    // The clock interval in microseconds over host time.
    struct Line {
        double slope = 0;
        double c = 0;
    };
    std::optional<Line> lineFn;

    BPMHistoryStatistics() {
        bpmStats.reserve(historyCounts.size());
        timeStats.reserve(historyCounts.size());
    }
    void record(double bpm, uint64_t time);
    // The tempo of the trend line at a host time (0 without a line).
    double trendBPM(uint64_t time) const;
    // The time at fraction f of the newest 96 times (0 without any).
    uint64_t timeAt(float fraction) const;

};

class MIDITempoListener : public MIDIListener {
public:
    // Create and destroy on the main thread. Tells every tempo observer (then only the clock
    // listener) midiClockLeaderEnabled() once.
    MIDITempoListener(double smoothing = 0.98, int bpmHistoryLimit = 1);
    ~MIDITempoListener() override;

    // Clock (0xF8): measures and feeds the clock listener; stop (0xFC) and start (0xFA) clear the
    // clock times; every system message then goes to the transport listener.
    void receivedMIDISystemCommand(const std::vector<uint8_t>& data, std::optional<MIDIUniqueID> portID,
                                   std::optional<MIDITimeStamp> timeStamp) override;

    std::shared_ptr<MIDIClockListener> clockListener() const { return clockListener_; }
    std::shared_ptr<MIDISystemRealTimeListener> srtListener() const { return srtListener_; }
    // The last published text ("%3.2f" of the tempo), empty before the first.
    std::string tempoString() const;
    double tempo() const { return tempo_.load(); }
    bool isIncomingClockActive() const { return active_.load(); }

    void addObserver(std::shared_ptr<MIDITempoObserver> observer) { tempoObservers_.add(std::move(observer)); }
    void removeObserver(const MIDITempoObserver& observer) { tempoObservers_.remove(&observer); }
    void removeAllObservers() { tempoObservers_.removeAll(); }
    std::vector<std::shared_ptr<MIDITempoObserver>> observers() const { return tempoObservers_.snapshot(); }

    // One estimate from the two newest clock times (receive thread).
    void analyze();
    void resetClockEventsLeavingOne();
    void resetClockEventsLeavingHalf();
    void resetClockEventsLeavingNone();
    size_t clockEventCount() const { return clockEventCount_; }

    static constexpr int clockEventLimit = 2;
    static constexpr int BEAT_TICKS = 24;
    static constexpr uint64_t oneThousand = 1000;
    // Seconds without clock after which incoming clock counts as stopped.
    static constexpr double kClockTimeout = 1.6;
    // A longer gap between two clocks (under 2.5 BPM) is a pause, not a tempo.
    static constexpr double kLongestClockInterval = 1.0;
    // Clock times held at most (clocks without time stamps would pile up otherwise).
    static constexpr size_t kClockEventCapacity = 32;

    // The records, for inspection on the receive thread or when no clock arrives.
    const BPMHistoryStatistics& bpmStats() const { return bpmStats_; }
    const BPMHistoryAveraging& bpmAveraging() const { return bpmAveraging_; }
    ValueSmoothing tickSmoothing, bpmSmoothing;

private:
    struct Watchdog;
    void clockBody(uint64_t t);
    void clockStopped();
    void appendClockEvent(uint64_t t);

    std::shared_ptr<MIDISystemRealTimeListener> srtListener_;
    std::shared_ptr<MIDIClockListener> clockListener_;
    ObserverSnapshots<MIDITempoObserver> tempoObservers_;
    std::atomic<double> tempo_{0};
    std::atomic<bool> published_{false};
    std::atomic<bool> active_{false};
    char lastText_[32] = {};  // receive thread only
    std::array<uint64_t, kClockEventCapacity> clockEvents_{};
    size_t clockEventCount_ = 0;
    BPMHistoryStatistics bpmStats_;
    BPMHistoryAveraging bpmAveraging_;
    platform::mach_timebase_info_data_t timebaseInfo_{0, 0};
    std::shared_ptr<Watchdog> watchdog_;
};

}  // namespace tessaly
