/*
 * Turns the spacing of incoming clock messages into a tempo and tracks whether clock is still
 * arriving. A clock goes from receivedMIDISystemCommand through clockBody to analyze, which
 * measures one interval, records it in the long history, reads the trend line a little before the
 * newest clock and averages that reading into the stored tempo. Observers hear of a tempo only
 * when its two-decimal text changes. On the main queue a watchdog compares the last arrival time
 * with the time-out and ends the active state that the next clock sets again.
 */
#include "midi/MIDITempoListener.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/Log.h"
#include "platform/foundation/Dispatch.h"

namespace tessaly {

namespace {
// Arrival is timed with a monotonic clock instead of the message's time stamp, because the stamp
// is optional.
int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Requires 1 <= newest <= ring.size(): a larger count would wrap the unsigned start index, and
// zero would divide by zero. The deviation divides by newest - 1, so a single value reports 0.
MeanStd statistics(const HistoryRing& ring, size_t newest) {
    size_t n = ring.size(), first = n - newest;
    double sum = 0;
    for (size_t i = first; i < n; ++i) sum += ring[i];
    double mean = sum / double(newest), squares = 0;
    for (size_t i = first; i < n; ++i) squares += (ring[i] - mean) * (ring[i] - mean);
    return {mean, newest > 1 ? std::sqrt(squares / double(newest - 1)) : 0.0};
}
}  // namespace

void BPMHistoryAveraging::record(double value) {
    bpmHistory.push(value);  // the ring keeps the newest countLimit + 1
    auto s = statistics(bpmHistory, bpmHistory.size());
    results = {s.mean, s.std};
}

// A ring must hold more than k values for each window k, so the largest window, 384, delays all
// statistics and the trend until the 385th sample. At 24 clocks per quarter that is about 16
// quarters of steady clock.
void BPMHistoryStatistics::record(double bpm, uint64_t time) {
    bpmHistory.push(bpm);
    timeHistory.push(double(time));
    // Every window or none: a partial set of statistics is discarded.
    auto windows = [](const HistoryRing& ring, std::vector<MeanStd>& out) {
        for (size_t k : historyCounts)
            if (ring.size() <= k) return;
        out.clear();
        for (size_t k : historyCounts) out.push_back(statistics(ring, k));
    };
    windows(bpmHistory, bpmStats);
    windows(timeHistory, timeStats);
    // Until both sets exist there is no line, and trendBPM answers 0.
    if (timeStats.size() < regressionCountIndex || bpmStats.size() < regressionCountIndex) return;
    // The trend is fitted to the clock interval, not to its reciprocal: averaging tempos of
    // jittery intervals reads fast (1 BPM at 300 BPM with 1 ms of jitter), averaging intervals
    // does not.
    auto interval = [](double b) { return 60e6 / (double(BEAT_TICKS_PER_QUARTER) * (b - kMeasurementOffset)); };
    size_t n = std::min(timeHistory.size(), bpmHistory.size());
    // Index 4 selects the 48 newest samples. Their mean time and mean interval fix the point the
    // line passes through, while the slope is the least-squares fit through that point over all
    // held samples.
    size_t window = historyCounts[regressionCountIndex - 1];
    double mt = timeStats[regressionCountIndex - 1].mean, mi = 0;
    for (size_t i = n - window; i < n; ++i) mi += interval(bpmHistory[i]);
    mi /= double(window);
    double num = 0, den = 0;
    for (size_t i = 0; i < n; ++i) {
        num += (timeHistory[i] - mt) * (interval(bpmHistory[i]) - mi);
        den += (timeHistory[i] - mt) * (timeHistory[i] - mt);
    }
    // Without any spread in time the line is flat at the mean interval.
    double slope = den != 0 ? num / den : 0.0;
    lineFn = Line{slope, mi - mt * slope};
}

// Zero means no usable estimate, either because no line exists yet or because the line has fallen
// to a non-positive interval; the caller then uses the raw measurement.
double BPMHistoryStatistics::trendBPM(uint64_t time) const {
    if (!lineFn) return 0;
    double microseconds = lineFn->c + lineFn->slope * double(time);
    return microseconds > 0 ? 60e6 / (double(BEAT_TICKS_PER_QUARTER) * microseconds) + kMeasurementOffset : 0;
}

uint64_t BPMHistoryStatistics::timeAt(float fraction) const {
    size_t n = timeHistory.size();
    if (n == 0) return 0;
    if (n == 1) return uint64_t(timeHistory[0]);
    // This window is 96, one step longer than the one used for the line's centre. With 385 evenly
    // spaced times the span runs from index 289 to 384, so fraction 0.8 lands at index 365, 19
    // clocks before the newest.
    size_t window = historyCounts[regressionCountIndex];
    size_t start = n > window ? n - window : 0;
    double f = double(fraction);
    return uint64_t(timeHistory[start] + (timeHistory[n - 1] - timeHistory[start]) * f);
}

// The 1.6 s watchdog on the main queue. Re-arming a main-queue time-out on every clock would
// allocate and lock on the receive thread, so the receive thread only stores the arrival time
// and the main queue looks at it: at the due time while clock arrives, four times a second while not.
struct MIDITempoListener::Watchdog {
    std::mutex mutex;  // main thread and destructor only
    MIDITempoListener* owner = nullptr;
    std::atomic<int64_t> lastArrival{0};

    static void schedule(const std::shared_ptr<Watchdog>& self, double seconds) {
        // The queued block holds only a weak reference, so a pending check does not keep the
        // watchdog alive. Each check queues the next one itself.
        std::weak_ptr<Watchdog> weak = self;
        platform::DispatchQueue::main().asyncAfter(seconds, [weak] {
            auto dog = weak.lock();
            if (!dog) return;
            double next = 0.25;
            {
                // Held through clockStopped(), so the destructor cannot finish while the owner is
                // in use. An observer told from here must therefore not destroy the listener,
                // whose destructor takes the same mutex.
                std::lock_guard lock(dog->mutex);
                if (!dog->owner) return;
                if (dog->owner->active_.load()) {
                    double quiet = double(steadyNanos() - dog->lastArrival.load()) * 1e-9;
                    // A clock 0.3 s old puts the next look 1.3 s ahead, when the time-out would
                    // fall due; the 0.01 s floor prevents a busy loop.
                    if (quiet >= kClockTimeout)
                        dog->owner->clockStopped();
                    else
                        next = std::max(0.01, kClockTimeout - quiet);
                }
            }
            schedule(dog, next);
        });
    }
};

MIDITempoListener::MIDITempoListener(double smoothing, int bpmHistoryLimit)
    : srtListener_(std::make_shared<MIDISystemRealTimeListener>()), bpmAveraging_(bpmHistoryLimit) {
    tickSmoothing = bpmSmoothing = ValueSmoothing{0, smoothing, 1 - smoothing};
    clockListener_ = MIDIClockListener::make(srtListener_, BEAT_TICKS, this);
    platform::mach_timebase_info(&timebaseInfo_);
    watchdog_ = std::make_shared<Watchdog>();
    watchdog_->owner = this;
    Watchdog::schedule(watchdog_, 0.25);
    tempoObservers_.forEach([](MIDITempoObserver& o) { o.midiClockLeaderEnabled(); });
}

// Clearing the owner under the mutex waits for a check in progress and makes a later one return
// early. The clock listener is detached before release because callers of clockListener() may
// still share it.
MIDITempoListener::~MIDITempoListener() {
    {
        std::lock_guard lock(watchdog_->mutex);
        watchdog_->owner = nullptr;
    }
    watchdog_.reset();
    if (clockListener_) clockListener_->detach();
    clockListener_.reset();
}

std::string MIDITempoListener::tempoString() const {
    if (!published_.load()) return {};
    char text[32];
    // Formats the atomic tempo afresh, since lastText_ belongs to the receive thread.
    std::snprintf(text, sizeof text, "%3.2f", tempo_.load());
    return text;
}

void MIDITempoListener::receivedMIDISystemCommand(const std::vector<uint8_t>& data, std::optional<MIDIUniqueID> portID,
                                                  std::optional<MIDITimeStamp> timeStamp) {
    if (data.empty()) return;
    switch (data[0]) {
        // A stop or start breaks the clock: the first clock after it is not measured against the
        // last one before it (that pause would enter the average as a very slow tempo).
        case 0xFC:
        case 0xFA: clockEventCount_ = 0; break;
        case 0xF8:
            // Stored before clockBody() sets active_; otherwise the watchdog could see an active
            // clock with an old arrival time and report a stop at once.
            watchdog_->lastArrival.store(steadyNanos());
            // A missing time stamp becomes 0, which analyze() does not measure.
            clockBody(timeStamp.value_or(0));
            break;
        default: break;
    }
    srtListener_->receivedMIDISystemCommand(data, portID, timeStamp);
}

// When full, drops the oldest time, so the two newest stay at the end where analyze() looks for
// them.
void MIDITempoListener::appendClockEvent(uint64_t t) {
    if (clockEventCount_ == kClockEventCapacity) {
        std::memmove(clockEvents_.data(), clockEvents_.data() + 1, (kClockEventCapacity - 1) * sizeof(uint64_t));
        --clockEventCount_;
    }
    clockEvents_[clockEventCount_++] = t;
}

// The first clock after silence announces the active state. Measuring comes before feeding the
// clock listener, so a valid interval has already updated the tempo when the beat is passed on.
void MIDITempoListener::clockBody(uint64_t t) {
    if (!active_.load()) {
        tempoObservers_.forEach([](MIDITempoObserver& o) { o.midiClockLeaderMode(); });
        active_.store(true);
    }
    appendClockEvent(t);
    analyze();
    if (clockListener_) clockListener_->midiClockBeat(t);
}

void MIDITempoListener::analyze() {
    if (clockEventCount_ < size_t(clockEventLimit)) return;
    uint64_t t1 = clockEvents_[clockEventCount_ - 2], t2 = clockEvents_[clockEventCount_ - 1];
    // Skips unstamped, repeated and backward times; the last would wrap in the unsigned
    // subtraction below. The times stay held, and the next clock is compared with the newest.
    if (!(t1 > 0 && t1 < t2)) return;
    if (timebaseInfo_.denom == 0) platform::mach_timebase_info(&timebaseInfo_);
    // The timebase ratio turns host ticks into nanoseconds and the extra 1000 into microseconds.
    // With a ratio of 125/3, 500000 ticks give 62500000 / 3000 = 20833.3 microseconds, which is
    // 120 BPM before the offset.
    double d = double((t2 - t1) * uint64_t(timebaseInfo_.numer));
    double e = double(uint64_t(timebaseInfo_.denom) * oneThousand);
    if (d / e > kLongestClockInterval * 1e6) {  // microseconds
        // The clock that ends the pause stays as the start of the next interval, and the histories
        // keep their earlier samples.
        resetClockEventsLeavingOne();
        return;
    }
    double bpm = 1000000.0 / (d / e) / double(BEAT_TICKS) * 60.0 + BPMHistoryStatistics::kMeasurementOffset;
    resetClockEventsLeavingOne();
    bpmStats_.record(bpm, t2);
    double est = bpmStats_.trendBPM(bpmStats_.timeAt(0.8f));
    bpmAveraging_.record(est > 0 ? est : bpm);
    double tempo = bpmAveraging_.results.avg;
    tempo_.store(tempo);
    char text[32];
    std::snprintf(text, sizeof text, "%3.2f", tempo);
    // 119.999 and 120.001 both print as 120.00, so the second updates tempo_ without telling
    // observers.
    if (published_.load() && std::strcmp(text, lastText_) == 0) return;
    std::memcpy(lastText_, text, sizeof text);
    published_.store(true);
    const std::string label(text);  // short enough to stay inside the string object
    tempoObservers_.forEach([&](MIDITempoObserver& o) { o.receivedTempo(tempo, label); });
}

void MIDITempoListener::resetClockEventsLeavingOne() {
    if (clockEventCount_ <= 1) return;
    clockEvents_[0] = clockEvents_[clockEventCount_ - 1];
    clockEventCount_ = 1;
}

void MIDITempoListener::resetClockEventsLeavingHalf() {
    if (clockEventCount_ <= 1) return;
    // Drops the older half, rounded down: of 5 times, 2 go and the newest 3 move to the front.
    size_t drop = clockEventCount_ / 2;
    std::memmove(clockEvents_.data(), clockEvents_.data() + drop, (clockEventCount_ - drop) * sizeof(uint64_t));
    clockEventCount_ -= drop;
}

void MIDITempoListener::resetClockEventsLeavingNone() {
    if (clockEventCount_ > 1) clockEventCount_ = 0;
}

// Called by the watchdog with its mutex held. Clearing active_ lets the next clock announce itself
// again.
void MIDITempoListener::clockStopped() {
    if (active_.load()) tempoObservers_.forEach([](MIDITempoObserver& o) { o.midiClockLeaderEnabled(); });
    active_.store(false);
}

}  // namespace tessaly
