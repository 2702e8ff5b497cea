#pragma once
// Splitting a MIDI 1.0 byte stream into messages, and turning the messages into universal MIDI
// packets of the MIDI 1.0 protocol. Both keep state per input (running status, SysEx).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Number of bytes of the message a status byte starts (SysEx: 0, unknown: 0).
constexpr size_t midiMessageLength(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xF0) {
        uint8_t kind = status >> 4;
        return (kind == 0xC || kind == 0xD) ? 2 : 3;
    }
    switch (status) {
        case 0xF1:
        case 0xF3: return 2;
        case 0xF2: return 3;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF: return 1;
        default: return 0;  // F0, F7, F4, F5, F9, FD
    }
}

constexpr bool isRealTimeByte(uint8_t b) { return b >= 0xF8; }

// Splits a byte stream into whole messages. Running status is resolved (every message handed on
// starts with its status byte); real-time bytes pass through anywhere, even inside SysEx; any
// other status byte ends an open SysEx, which is then aborted; data bytes without a status are
// ignored. The sink is called with:
//   message(const uint8_t* bytes, size_t length)     a channel, common or real-time message
//   sysExStart(), sysExData(const uint8_t*, size_t), sysExEnd(), sysExAbort()
// SysEx data excludes the F0 and F7 framing. An unfinished channel message at the end of a
// packet (endPacket) is dropped, never padded; SysEx may continue in the next packet.
class MIDIByteStreamSplitter {
public:
    template <typename Sink>
    void feed(const uint8_t* bytes, size_t count, Sink& sink) {
        size_t runStart = 0;  // start of pending SysEx data inside this call
        bool inRun = false;
        auto flushRun = [&](size_t end) {
            if (inRun && end > runStart) sink.sysExData(bytes + runStart, end - runStart);
            inRun = false;
        };
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = bytes[i];
            if (b >= 0x80) {
                if (isRealTimeByte(b)) {
                    if (b == 0xF9 || b == 0xFD) continue;  // undefined
                    flushRun(i);
                    sink.message(&b, 1);
                    if (inSysEx_) {
                        runStart = i + 1;
                        inRun = true;
                    }
                    continue;
                }
                if (inSysEx_) {
                    flushRun(i);
                    inSysEx_ = false;
                    if (b == 0xF7) {
                        sink.sysExEnd();
                        continue;
                    }
                    sink.sysExAbort();
                }
                if (b == 0xF0) {
                    inSysEx_ = true;
                    runningStatus_ = 0;
                    have_ = 0;
                    sink.sysExStart();
                    runStart = i + 1;
                    inRun = true;
                    continue;
                }
                size_t length = midiMessageLength(b);
                if (b < 0xF0)
                    runningStatus_ = b;
                else
                    runningStatus_ = 0;  // system common messages cancel running status
                if (length == 0) {       // F7 outside SysEx, F4, F5
                    have_ = 0;
                    continue;
                }
                message_[0] = b;
                have_ = 1;
                need_ = length;
                if (have_ == need_) {
                    sink.message(message_, have_);
                    have_ = 0;
                }
                continue;
            }
            // A data byte.
            if (inSysEx_) {
                if (!inRun) {
                    runStart = i;
                    inRun = true;
                }
                continue;
            }
            if (have_ == 0) {
                if (runningStatus_ == 0) continue;  // no status to attach it to
                message_[0] = runningStatus_;
                have_ = 1;
                need_ = midiMessageLength(runningStatus_);
            }
            message_[have_++] = b;
            if (have_ == need_) {
                sink.message(message_, have_);
                have_ = 0;
            }
        }
        flushRun(count);
    }

    // Ends a packet: a channel or common message still missing bytes is dropped.
    void endPacket() { have_ = 0; }
    void reset() {
        have_ = 0;
        runningStatus_ = 0;
        inSysEx_ = false;
    }
    bool inSysEx() const { return inSysEx_; }
    // Puts the splitter inside a SysEx message (its F0 already seen), or out of one.
    void enterSysEx() {
        inSysEx_ = true;
        runningStatus_ = 0;
        have_ = 0;
    }
    void leaveSysEx() { inSysEx_ = false; }

private:
    uint8_t message_[3]{};
    size_t have_ = 0;
    size_t need_ = 0;
    uint8_t runningStatus_ = 0;
    bool inSysEx_ = false;
};

// Turns a byte stream into universal MIDI packet words of the MIDI 1.0 protocol (group 0):
// channel voice messages as type 2, system common and real-time as type 1, SysEx as type 3 in
// pieces of up to six bytes. Words are appended to `out`.
class MIDIBytesToUMP {
public:
    void convert(const uint8_t* bytes, size_t count, std::vector<uint32_t>& out);
    // Call after each packet of bytes (drops an unfinished channel message).
    void endPacket() { splitter_.endPacket(); }
    void reset();

private:
    struct Sink {
        MIDIBytesToUMP* self;
        std::vector<uint32_t>* out;
        void message(const uint8_t* bytes, size_t length);
        void sysExStart();
        void sysExData(const uint8_t* bytes, size_t length);
        void sysExEnd();
        void sysExAbort();
    };
    void emitPiece(uint8_t status, std::vector<uint32_t>& out);

    MIDIByteStreamSplitter splitter_;
    uint8_t pending_[6]{};
    size_t pendingCount_ = 0;
    bool pieceSent_ = false;
};

// The SysEx piece statuses of a type-3 universal packet.
constexpr uint8_t kUMPSysExComplete = 0, kUMPSysExStart = 1, kUMPSysExContinue = 2, kUMPSysExEnd = 3;

}  // namespace platform

#include "platform/midi/MIDIServices.h"

namespace platform {

// Appends `words` to `list` as packets with the given time stamp, at most 64 words a packet,
// never cutting a two-word message in half.
void appendEventPackets(MIDIEventList& list, MIDITimeStamp timeStamp, const uint32_t* words, size_t count);

}  // namespace platform
