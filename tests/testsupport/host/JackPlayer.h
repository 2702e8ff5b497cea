#pragma once
// A JACK client that plays MIDI at chosen frames of the server's clock and records what arrives
// at its two audio inputs, with the server's frame time of every recorded frame. The recording
// and the MIDI schedule are sized up front: the process callback allocates nothing.
#include <jack/jack.h>
#include <jack/midiport.h>

#include "platform/foundation/JackClients.h"

#include <array>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JackCycle.h"

namespace testsupport {

class JackPlayer {
public:
    struct Event {
        uint64_t frame;  // server frame time at which the message is sent
        uint8_t bytes[3];
        uint8_t length;
        uint64_t sentAt;  // the server time it went out at (process thread, before sent_ counts it)
    };

    JackPlayer(const std::string& name, size_t recordFrames, size_t maxEvents = 4096) {
        recording_[0].assign(recordFrames, 0.0f);
        recording_[1].assign(recordFrames, 0.0f);
        events_.resize(maxEvents);
        client_ = platform::openJackClient(name.c_str());
        if (!client_) return;
        midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackPlayer::process, this);
        jack_set_xrun_callback(client_, &JackPlayer::xrun, this);
        if (jack_activate(client_) != 0) {
            platform::closeJackClient(client_);
            client_ = nullptr;
        }
    }
    ~JackPlayer() {
        if (client_) {
            jack_deactivate(client_);
            platform::closeJackClient(client_);
        }
    }
    bool ok() const { return client_ != nullptr; }
    jack_client_t* jack() const { return client_; }
    std::string name() const { return jack_get_client_name(client_); }
    uint32_t period() const { return jack_get_buffer_size(client_); }
    double rate() const { return jack_get_sample_rate(client_); }
    uint64_t now() const { return jack_frame_time(client_); }

    // Connects another client's outputs `<client>:out_1` and `out_2` to the recorder.
    // Already connected counts.
    bool listenTo(const std::string& client) {
        auto connect = [&](const char* from, const char* to) {
            const int r = jack_connect(client_, (client + from).c_str(), (name() + to).c_str());
            return r == 0 || r == EEXIST;
        };
        const bool a = connect(":out_1", ":in_1");
        const bool b = connect(":out_2", ":in_2");
        return a && b;
    }

    // Adds messages in frame order (call before they are due; the callback reads up to `count_`).
    void schedule(uint64_t frame, std::initializer_list<uint8_t> bytes) {
        size_t i = count_.load();
        if (i >= events_.size()) return;
        Event& e = events_[i];
        e.frame = frame;
        e.length = uint8_t(std::min<size_t>(bytes.size(), 3));
        size_t k = 0;
        for (uint8_t b : bytes)
            if (k < 3) e.bytes[k++] = b;
        count_.store(i + 1);
    }

    // The server time the message scheduled for `frame` went out at: later than `frame` when the
    // server skipped the cycle that held it (a stalled machine). Null until it has gone out.
    std::optional<uint64_t> sentAt(uint64_t frame) const {
        const size_t n = sent_.load();
        for (size_t i = 0; i < n; ++i)
            if (events_[i].frame == frame) return events_[i].sentAt;
        return std::nullopt;
    }

    // Starts recording at the next cycle; the first recorded frame's server time is startFrame().
    void record() { recordRequested_.store(true); }
    bool recordingFull() const { return recorded_.load() >= recording_[0].size(); }
    size_t recorded() const { return recorded_.load(); }
    uint64_t startFrame() const { return startFrame_.load(); }
    // The server time just after the last recorded frame: unlike now(), which the server
    // extrapolates from the wall clock, it never runs ahead of cycles that a crowded machine stalls.
    uint64_t recordedThrough() const { return startFrame_.load() + recorded_.load(); }
    const std::vector<float>& channel(int c) const { return recording_[c]; }
    uint64_t xruns() const { return xruns_.load(); }

    // First recorded frame at or after `from` (server time) whose level passes `threshold`.
    std::optional<uint64_t> onsetAfter(uint64_t from, float threshold = 1e-3f) const {
        const uint64_t start = startFrame_.load();
        const size_t n = recorded_.load();
        for (size_t i = from > start ? size_t(from - start) : 0; i < n; ++i)
            if (std::fabs(recording_[0][i]) > threshold) return start + i;
        return std::nullopt;
    }
    // Whether every cycle between two server times was recorded: a stalled machine may skip
    // the recorder's cycle, which leaves silence where the sound was.
    bool recordedAll(uint64_t from, uint64_t to) const {
        const size_t n = gapCount_.load();
        if (n > gaps_.size()) return false;  // some gaps are not known
        for (size_t i = 0; i < n; ++i)
            if (gaps_[i].first < to && from < gaps_[i].second) return false;
        return to <= recordedThrough();
    }
    size_t recorderGaps() const { return gapCount_.load(); }
    // Peak of the recording between two server times.
    float peak(uint64_t from, uint64_t to) const {
        const uint64_t start = startFrame_.load();
        const size_t n = recorded_.load();
        float p = 0;
        for (size_t i = from > start ? size_t(from - start) : 0; i < n && start + i < to; ++i)
            p = std::max(p, std::fabs(recording_[0][i]));
        return p;
    }

private:
    static int xrun(void* arg) {
        const platform::JackCallbackScope uncancelled;
        static_cast<JackPlayer*>(arg)->xruns_.fetch_add(1);
        return 0;
    }
    static int process(jack_nframes_t frames, void* arg) {
        const platform::JackCycleScope ordered;
        auto& self = *static_cast<JackPlayer*>(arg);
        const uint64_t cycle = jack_last_frame_time(self.client_);
        void* out = jack_port_get_buffer(self.midiOut_, frames);
        jack_midi_clear_buffer(out);
        const size_t count = self.count_.load();
        while (self.next_ < count && self.events_[self.next_].frame < cycle + frames) {
            const Event& e = self.events_[self.next_];
            jack_nframes_t at = e.frame > cycle ? jack_nframes_t(e.frame - cycle) : 0;
            if (jack_midi_event_write(out, at, e.bytes, e.length) != 0) break;
            self.events_[self.next_].sentAt = cycle + at;
            ++self.next_;
        }
        self.sent_.store(self.next_);
        if (self.recordRequested_.exchange(false)) {
            self.startFrame_.store(cycle);
            self.recorded_.store(0);
            self.gapCount_.store(0);
            self.recordingOn_.store(true);
        }
        if (self.recordingOn_.load()) {
            // Placed by the server's frame time, so a skipped cycle leaves silence, not a shift.
            const uint64_t start = self.startFrame_.load();
            const size_t at = cycle >= start ? size_t(cycle - start) : self.recording_[0].size();
            if (at < self.recording_[0].size()) {
                if (at > self.recorded_.load()) {
                    const size_t g = self.gapCount_.load();
                    if (g < self.gaps_.size()) self.gaps_[g] = {start + self.recorded_.load(), cycle};
                    self.gapCount_.store(g + 1);
                }
                const size_t n = std::min<size_t>(frames, self.recording_[0].size() - at);
                for (int c = 0; c < 2; ++c) {
                    auto* in = static_cast<const float*>(jack_port_get_buffer(self.in_[c], frames));
                    std::copy(in, in + n, self.recording_[c].begin() + long(at));
                }
                self.recorded_.store(at + n);
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    jack_port_t* in_[2] = {nullptr, nullptr};
    std::vector<float> recording_[2];
    std::vector<Event> events_;
    std::atomic<size_t> count_{0};
    size_t next_ = 0;  // process thread only
    std::atomic<size_t> sent_{0};  // next_ as other threads may read it
    std::atomic<bool> recordRequested_{false};
    std::atomic<bool> recordingOn_{false};
    std::atomic<uint64_t> startFrame_{0};
    std::atomic<size_t> recorded_{0};
    std::array<std::pair<uint64_t, uint64_t>, 4096> gaps_{};  // server times the recorder skipped
    std::atomic<size_t> gapCount_{0};  // may pass the array's size: then the rest are unknown
    std::atomic<uint64_t> xruns_{0};
};

}  // namespace testsupport
