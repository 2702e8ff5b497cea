/*
 * Builds events from raw bytes, reads their fields back, and cuts incoming packets into events.
 * MIDIPacketParser feeds a byte splitter whose callbacks land in a Sink, which passes on finished
 * messages and gathers SysEx; BluetoothMIDIParser does its own splitting because time-stamp bytes
 * are mixed in with the messages. Both keep an unfinished SysEx message from one packet to the
 * next, so each stream needs its own parser and its packets must arrive in order.
 */
#include "midi/MIDIEventBuilding.h"

#include "engine/Log.h"
#include "platform/audio/Time.h"

namespace tessaly {

using platform::MIDIPacket;
using platform::MIDIPacketList;

MIDIEvent midiEvent(std::span<const uint8_t> data, std::optional<uint64_t> timeStamp) {
    MIDIEvent e;
    e.timeStamp = timeStamp;
    if (data.empty()) return e;
    uint8_t first = data[0];
    if (first >= 0x80 && first <= 0xEF) {
        e.data.assign(data.begin(), data.end());
        // Data bytes are cut to seven bits so that none can pass for a status byte: 200 becomes
        // 72.
        for (size_t i = 1; i < e.data.size(); ++i) e.data[i] &= 0x7F;
        return e;
    }
    // System messages are copied unmasked; the mask would turn the 0xF7 that closes a SysEx
    // message into 0x77.
    if (midiSystemCommandFromRawValue(first)) {
        e.data.assign(data.begin(), data.end());
        return e;
    }
    if (auto meta = midiCustomMetaEventTypeFromRawValue(first))
        Log("is meta event " + description(*meta), LogCategory::midi, platform::OSLogType::info);
    // Bytes of any other kind give an event without data, with just its time stamp.
    return e;
}

namespace {
MIDIEvent channelMessage(uint8_t base, uint8_t channel, std::initializer_list<uint8_t> rest) {
    // A higher channel would spill into the next kind of message: 0x90 + 16 is 0xA0, polyphonic
    // aftertouch. The caller gets an empty event instead.
    if (channel > 15) return MIDIEvent{};
    std::vector<uint8_t> bytes{uint8_t(base + channel)};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return midiEvent(bytes);
}
}  // namespace

MIDIEvent noteOnEvent(uint8_t note, uint8_t velocity, uint8_t channel) {
    return channelMessage(0x90, channel, {note, velocity});
}
MIDIEvent noteOffEvent(uint8_t note, uint8_t velocity, uint8_t channel) {
    return channelMessage(0x80, channel, {note, velocity});
}
MIDIEvent controllerChangeEvent(uint8_t controller, uint8_t value, uint8_t channel) {
    return channelMessage(0xB0, channel, {controller, value});
}
MIDIEvent programChangeEvent(uint8_t program, uint8_t channel) { return channelMessage(0xC0, channel, {program}); }

MIDIEvent commandEvent(MIDISystemCommand command, uint8_t byte1, std::optional<uint8_t> byte2) {
    MIDIEvent e;
    e.data = {rawValue(command), byte1};
    if (byte2) e.data.push_back(*byte2);
    return e;
}

std::optional<MIDIStatus> status(const MIDIEvent& e) {
    if (e.data.empty()) return std::nullopt;
    return MIDIStatus::fromByte(e.data[0]);
}

std::optional<MIDISystemCommand> command(const MIDIEvent& e) {
    // 0xFF also opens a meta event in a Standard MIDI File, so it does not count as a command here
    // and is left to the meta test in description().
    if (e.data.empty() || e.data[0] == 0xFF) return std::nullopt;
    return midiSystemCommandFromRawValue(e.data[0]);
}

std::optional<uint8_t> channel(const MIDIEvent& e) {
    if (e.data.empty() || e.data[0] < 0x80 || e.data[0] > 0xEF) return std::nullopt;
    return uint8_t(e.data[0] & 0x0F);
}

std::optional<uint8_t> noteNumber(const MIDIEvent& e) {
    // Only note-off and note-on qualify; polyphonic aftertouch gives none although it carries a
    // note too.
    if (e.data.size() < 2 || e.data[0] < 0x80 || e.data[0] > 0x9F) return std::nullopt;
    return e.data[1];
}

std::optional<uint16_t> pitchbendAmount(const MIDIEvent& e) {
    if (e.data.size() < 3 || e.data[0] < 0xE0 || e.data[0] > 0xEF) return std::nullopt;
    // The low seven bits come first: data bytes 0 and 64 give 8192, the centre position.
    return uint16_t(e.data[1] + e.data[2] * 128);
}

std::vector<std::vector<uint8_t>> internalPackets(const MIDIEvent& e) {
    std::vector<std::vector<uint8_t>> out;
    // Pieces hold up to 256 bytes: 600 bytes give 256, 256 and 88. An event without data still
    // gives one empty piece.
    for (size_t start = 0; start <= e.data.size(); start += 256) {
        size_t end = std::min(start + 256, e.data.size());
        out.emplace_back(e.data.begin() + start, e.data.begin() + end);
    }
    return out;
}

std::string description(const MIDIEvent& e) {
    std::string bytes = byteListText(e.data);
    if (!e.data.empty()) {
        if (auto s = status(e)) return s->description() + " - " + bytes;
        if (auto c = command(e)) return description(*c) + " - " + bytes;
    }
    if (auto meta = MIDICustomMetaEvent::fromData(e.data)) return meta->description() + " - " + bytes;
    return "Unhandled event " + bytes;
}

// ---- Packets -------------------------------------------------------------------------------------

struct MIDIPacketParser::Sink {
    // Both references belong to a single parse() call, so a sink must not outlive it.
    MIDIPacketParser& parser;
    const std::function<void(MIDIEvent&&)>& onEvent;
    uint64_t timeStamp;

    void message(const uint8_t* bytes, size_t length) {
        onEvent(midiEvent(std::span<const uint8_t>(bytes, length), timeStamp));
    }
    void sysExStart() {
        parser.receiving_ = true;
        parser.overflow_ = false;
        parser.sysEx_.assign(1, 0xF0);
        Log("Starting to receive SysEx", LogCategory::midi, platform::OSLogType::info);
    }
    void sysExData(const uint8_t* bytes, size_t length) {
        if (parser.overflow_) return;
        // The extra one keeps room for the closing 0xF7. With a limit of 10 and 6 bytes stored, 3
        // more fit and 4 overflow.
        if (parser.sysEx_.size() + length + 1 > parser.sysExLimit) {
            // receiving_ stays true, so the rest of the long message is still consumed up to its
            // end, where no event is made.
            parser.overflow_ = true;
            parser.sysEx_.clear();
            return;
        }
        parser.sysEx_.insert(parser.sysEx_.end(), bytes, bytes + length);
    }
    void sysExEnd() {
        parser.receiving_ = false;
        Log("Done receiving SysEx", LogCategory::midi, platform::OSLogType::info);
        if (parser.overflow_) return;
        parser.sysEx_.push_back(0xF7);
        MIDIEvent e;
        // Copied rather than moved, so the finished message stays in sysEx_ until the next one
        // starts.
        e.data = parser.sysEx_;
        e.timeStamp = timeStamp;
        onEvent(std::move(e));
    }
    void sysExAbort() { parser.receiving_ = false; }
};

void MIDIPacketParser::startReceivingSysEx(std::span<const uint8_t> bytes) {
    Log("Starting to receive SysEx", LogCategory::midi, platform::OSLogType::info);
    receiving_ = true;
    overflow_ = false;
    sysEx_.assign(bytes.begin(), bytes.end());
    // The splitter has to be in SysEx too, or it would not treat the next data bytes as part of
    // this message.
    splitter_.enterSysEx();
    // Without a fresh time here, checkTimeout() could measure from an old piece and drop the
    // message at the next packet.
    lastPiece_ = platform::mach_absolute_time();
}

void MIDIPacketParser::stopReceivingSysEx() {
    Log("Done receiving SysEx", LogCategory::midi, platform::OSLogType::info);
    receiving_ = false;
    splitter_.leaveSysEx();
}

void MIDIPacketParser::reset() {
    splitter_.reset();
    receiving_ = false;
    overflow_ = false;
}

void MIDIPacketParser::checkTimeout(uint64_t now) {
    if (!receiving_) return;
    uint64_t limit = platform::AVAudioTime::hostTimeForSeconds(sysExTimeout);
    // The first test guards the unsigned subtraction: a packet stamped earlier than the last piece
    // would otherwise wrap to a huge gap and end the message.
    if (now > lastPiece_ && now - lastPiece_ > limit) {
        receiving_ = false;
        overflow_ = false;
        splitter_.leaveSysEx();
    }
}

void MIDIPacketParser::parse(const MIDIPacket& packet, const std::function<void(MIDIEvent&&)>& onEvent) {
    uint64_t now = packet.timeStamp ? packet.timeStamp : platform::mach_absolute_time();
    // This comes before feeding, so that a SysEx message abandoned long ago does not swallow the
    // data of this packet.
    checkTimeout(now);
    // Events get the packet's own stamp, even when it is 0; the substituted current time serves
    // the timeout alone.
    Sink sink{*this, onEvent, packet.timeStamp};
    if (packet.length) splitter_.feed(packet.data, packet.length, sink);
    splitter_.endPacket();
    if (receiving_) lastPiece_ = now;
}

std::vector<MIDIEvent> MIDIPacketParser::events(const MIDIPacket& packet) {
    std::vector<MIDIEvent> out;
    parse(packet, [&](MIDIEvent&& e) { out.push_back(std::move(e)); });
    return out;
}

std::vector<MIDIEvent> MIDIPacketParser::events(const MIDIPacketList& list) {
    std::vector<MIDIEvent> out;
    for (const MIDIPacket& packet : list) parse(packet, [&](MIDIEvent&& e) { out.push_back(std::move(e)); });
    return out;
}

MIDIEvent MIDIPacketParser::packetEvent(const MIDIPacket& packet) {
    std::optional<MIDIEvent> first;
    // The whole packet is parsed although one event is kept, because the splitter and SysEx state
    // must move past all of it. Later events are discarded.
    parse(packet, [&](MIDIEvent&& e) {
        if (!first) first = std::move(e);
    });
    if (first) return std::move(*first);
    MIDIEvent empty;
    empty.timeStamp = packet.timeStamp;
    return empty;
}

std::optional<MIDIEvent> MIDIPacketParser::sysExPacketEvent(const MIDIPacket& packet) {
    std::optional<MIDIEvent> done;
    parse(packet, [&](MIDIEvent&& e) {
        // The message may have begun in an earlier packet; it is returned by the packet that
        // completes it. Other events in the packet are discarded.
        if (!done && !e.data.empty() && e.data[0] == 0xF0) done = std::move(e);
    });
    return done;
}

std::vector<MIDIEvent> midiEventsFrom(const MIDIPacketList& list, MIDIPacketParser& parser) {
    std::vector<MIDIEvent> out;
    // One event per packet, so the result matches the list in length; a packet that only continues
    // a SysEx message contributes an empty event.
    for (const MIDIPacket& packet : list) out.push_back(parser.packetEvent(packet));
    return out;
}

// ---- Bluetooth LE MIDI ---------------------------------------------------------------------------

void BluetoothMIDIParser::reset() {
    runningStatus_ = 0;
    have_ = 0;
    inSysEx_ = false;
    overflow_ = false;
}

// Byte 0 is the packet header and is skipped. 80 80 90 3C 40 3E 40 is header, time stamp, then a
// note-on and a second one by running status. The time-stamp values are read past and do not reach
// the events.
std::vector<MIDIEvent> BluetoothMIDIParser::parse(std::span<const uint8_t> p) {
    std::vector<MIDIEvent> out;
    const size_t n = p.size();
    if (n < 2) return out;
    // A packet that does not continue a SysEx message starts with a time-stamp byte.
    if (!(p[1] & 0x80) && !inSysEx_) return out;
    have_ = 0;  // messages do not span packets (SysEx aside)
    // A packet that continues SysEx may go straight from the header to data, with no stamp first.
    bool expectTimeStamp = (p[1] & 0x80) != 0;
    auto emit = [&](const uint8_t* bytes, size_t length) {
        out.push_back(midiEvent(std::span<const uint8_t>(bytes, length)));
    };
    for (size_t i = 1; i < n; ++i) {
        uint8_t c = p[i];
        if (c & 0x80) {
            // Inside a message a status byte is never followed by another one: the first is the
            // time stamp of the second (a real-time byte interleaved with the message).
            if (!expectTimeStamp && have_ > 0 && i + 1 < n && (p[i + 1] & 0x80)) continue;
            if (expectTimeStamp) {
                // A time-stamp byte precedes each status. Inside SysEx an end or a real-time byte
                // that no status follows stands for itself (senders may leave its stamp out).
                bool statusFollows = i + 1 < n && (p[i + 1] & 0x80);
                if (!(inSysEx_ && !statusFollows && (c == 0xF7 || c >= 0xF8))) {
                    if (i + 1 >= n) break;
                    // A data byte may come next instead of a status, since a message using running
                    // status can have its own stamp.
                    expectTimeStamp = false;
                    continue;
                }
            }
            if (c >= 0xF8) {  // real-time, anywhere
                // 0xF9 and 0xFD are undefined in MIDI and dropped. The message in progress is left
                // alone: 90 3C 81 F8 40 gives the clock first, then the complete note-on.
                if (c != 0xF9 && c != 0xFD) emit(&c, 1);
                expectTimeStamp = true;
                continue;
            }
            if (inSysEx_) {
                inSysEx_ = false;
                if (c == 0xF7) {
                    if (!overflow_) {
                        sysEx_.push_back(0xF7);
                        out.push_back(midiEvent(sysEx_));
                    }
                    expectTimeStamp = true;
                    continue;
                }
                // Any other status ends the SysEx message unfinished: it is dropped.
            }
            if (c == 0xF0) {
                inSysEx_ = true;
                overflow_ = false;
                sysEx_.assign(1, 0xF0);
                // SysEx cancels running status, so stray data after it is not read as a channel
                // message.
                runningStatus_ = 0;
                expectTimeStamp = false;
                continue;
            }
            size_t length = platform::midiMessageLength(c);
            // Only channel messages set up running status; system common messages clear it.
            runningStatus_ = c < 0xF0 ? c : 0;
            expectTimeStamp = true;
            have_ = 0;
            if (length == 0) continue;
            message_[0] = c;
            have_ = 1;
            need_ = length;
            // A one-byte message has no data to wait for and goes out at once.
            if (have_ == need_) {
                emit(message_, have_);
                have_ = 0;
            } else {
                expectTimeStamp = false;
            }
            continue;
        }
        // A data byte.
        if (inSysEx_) {
            if (!overflow_) {
                // Two more bytes must fit, this one and the closing 0xF7. With a limit of 10, the
                // ninth byte is the last one stored before the end.
                if (sysEx_.size() + 2 > sysExLimit) {
                    overflow_ = true;
                    sysEx_.clear();
                } else {
                    sysEx_.push_back(c);
                }
            }
            // The next byte with its high bit set may be the stamp before the end or before a
            // real-time byte.
            expectTimeStamp = true;
            continue;
        }
        if (have_ == 0) {
            // Data with no status to belong to is ignored.
            if (runningStatus_ == 0) continue;
            message_[0] = runningStatus_;
            have_ = 1;
            need_ = platform::midiMessageLength(runningStatus_);
        }
        message_[have_++] = c;
        if (have_ == need_) {
            emit(message_, have_);
            have_ = 0;
            expectTimeStamp = true;
        } else {
            expectTimeStamp = false;
        }
    }
    // A message cut off by the end of the packet is dropped; running status and an open SysEx
    // message carry over to the next call.
    have_ = 0;
    return out;
}

std::vector<MIDIEvent> generateFrom(std::span<const uint8_t> bluetoothData) {
    // Each call starts with a new parser, so SysEx spread over several packets is not joined here;
    // that takes one BluetoothMIDIParser kept across them.
    BluetoothMIDIParser parser;
    return parser.parse(bluetoothData);
}

}  // namespace tessaly
