/*
 * Builds packet words from the callbacks of the splitter, which calls a Sink made for each
 * convert() call. SysEx bytes gather in `pending_` across calls, so one message may span several
 * inputs, and appendEventPackets() then groups finished words into time-stamped packets.
 */
#include "platform/midi/MIDIByteStream.h"

namespace platform {

void MIDIBytesToUMP::convert(const uint8_t* bytes, size_t count, std::vector<uint32_t>& out) {
    Sink sink{this, &out};
    splitter_.feed(bytes, count, sink);
}

void MIDIBytesToUMP::reset() {
    splitter_.reset();
    pendingCount_ = 0;
    pieceSent_ = false;
}

void MIDIBytesToUMP::Sink::message(const uint8_t* bytes, size_t length) {
    uint32_t status = bytes[0];
    uint32_t b1 = length > 1 ? bytes[1] : 0;
    uint32_t b2 = length > 2 ? bytes[2] : 0;
    uint32_t type = status < 0xF0 ? 0x2u : 0x1u;
    // Missing data bytes become 0: 90 3C 64 gives 0x20903C64, and F8 alone gives 0x10F80000.
    out->push_back(type << 28 | status << 16 | b1 << 8 | b2);
}

void MIDIBytesToUMP::Sink::sysExStart() {
    self->pendingCount_ = 0;
    self->pieceSent_ = false;
}

void MIDIBytesToUMP::Sink::sysExData(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // A full piece waits for one more byte, because only then is it known not to be the last.
        // Six bytes in all thus go out as one complete piece.
        if (self->pendingCount_ == 6) {
            self->emitPiece(self->pieceSent_ ? kUMPSysExContinue : kUMPSysExStart, *out);
            self->pieceSent_ = true;
        }
        self->pending_[self->pendingCount_++] = bytes[i];
    }
}

void MIDIBytesToUMP::Sink::sysExEnd() {
    self->emitPiece(self->pieceSent_ ? kUMPSysExEnd : kUMPSysExComplete, *out);
    self->pieceSent_ = false;
}

void MIDIBytesToUMP::Sink::sysExAbort() {
    self->pendingCount_ = 0;
    self->pieceSent_ = false;
}

void MIDIBytesToUMP::emitPiece(uint8_t status, std::vector<uint32_t>& out) {
    uint8_t p[6] = {};
    for (size_t i = 0; i < pendingCount_; ++i) p[i] = pending_[i];
    // Seven bytes 01 to 07 give a start piece 0x30160102 0x03040506, then an end piece 0x30310700
    // 0x00000000.
    uint32_t w0 = 0x3u << 28 | uint32_t(status) << 20 | uint32_t(pendingCount_) << 16 | uint32_t(p[0]) << 8 | p[1];
    uint32_t w1 = uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 8 | p[5];
    out.push_back(w0);
    out.push_back(w1);
    pendingCount_ = 0;
}

}  // namespace platform

namespace platform {

void appendEventPackets(MIDIEventList& list, MIDITimeStamp timeStamp, const uint32_t* words, size_t count) {
    size_t i = 0;
    while (i < count) {
        MIDIEventPacket& packet = list.packets.emplace_back();
        packet.timeStamp = timeStamp;
        packet.wordCount = 0;
        while (i < count) {
            uint32_t type = words[i] >> 28;
            uint32_t size = (type == 3 || type == 4) ? 2 : (type == 5 ? 4 : 1);
            if (i + size > count) size = uint32_t(count - i);
            // With 63 words filled, a two-word message opens the next packet.
            if (packet.wordCount + size > MIDIEventPacket::kMaximumWords) break;
            for (uint32_t k = 0; k < size; ++k) packet.words[packet.wordCount++] = words[i + k];
            i += size;
        }
    }
}

}  // namespace platform
