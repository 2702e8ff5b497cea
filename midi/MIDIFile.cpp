/*
 * Cuts the bytes of a Standard MIDI File into header and track chunks, then turns a track's raw
 * bytes into events on demand. fromBytes() walks the chunks in file order and hands the first
 * header's division to the tracks after it; parse() stamps that division and a running tick offset
 * into the events, so an event can work out its own position in beats. Loading does not parse
 * tracks: the first call of parsedEvents() does, and its result sits in a mutex-guarded slot
 * shared by copies of the chunk. fileEvent() is the last step, from a raw event to a MIDIEvent.
 * Damaged input ends the reading early, and what came before it is kept.
 */
#include "midi/MIDIFile.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <span>
#include <system_error>

#include "engine/Log.h"
#include "midi/MIDIByteHelpers.h"
#include "midi/MIDIEventBuilding.h"

namespace tessaly {

namespace {
// Does not check its input: `b` must hold at least four bytes, which the callers here test first.
// The casts to uint32_t keep a top byte of 0x80 or more out of an int's sign bit. 00 00 01 E0
// gives 480.
uint32_t bigEndian32(std::span<const uint8_t> b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// A variable-length quantity that ends inside `bytes`: (bytes taken, value); none when it runs
// off the end.
std::optional<std::pair<size_t, uint32_t>> quantity(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    auto [n, v] = MIDIVariableLengthQuantity::read(bytes);
    // A set top bit promises another byte, so a last byte that still has it means the quantity was
    // cut off: 81 48 is whole and gives 200, 81 alone gives none.
    if (bytes[size_t(n) - 1] & 0x80) return std::nullopt;
    return std::make_pair(size_t(n), v);
}

// The bytes of one chunk of the given type at the start of `bytes`, if it is all there.
std::optional<std::vector<uint8_t>> chunkBytes(std::span<const uint8_t> bytes, const char* type) {
    // Eight bytes or fewer are refused, so a chunk with a length of 0 is taken only when more
    // bytes follow it.
    if (bytes.size() <= 8) return std::nullopt;
    if (!std::equal(type, type + 4, bytes.begin())) return std::nullopt;
    // Held in 64 bits so that length + 8 cannot wrap: FFFFFFFF plus 8 would be 7 in 32 bits and
    // pass the size test below.
    uint64_t length = bigEndian32(bytes.subspan(4, 4));
    if (bytes.size() < length + 8) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(length + 8));
}
}  // namespace

std::optional<MIDIFileChunkType> midiFileChunkTypeFromRawValue(const std::string& text) {
    if (text == "MTrk") return MIDIFileChunkType::track;
    if (text == "MThd") return MIDIFileChunkType::header;
    return std::nullopt;
}

// This is the length the chunk declares, not the number of bytes it holds; isLengthValid()
// compares the two.
int64_t MIDIFileChunk::length() const { return rawData.size() >= 8 ? int64_t(bigEndian32(lengthData())) : 0; }

std::optional<MIDIFileChunkType> MIDIFileChunk::type() const {
    if (rawData.size() < 4) return std::nullopt;
    return midiFileChunkTypeFromRawValue(std::string(rawData.begin(), rawData.begin() + 4));
}

std::optional<MIDIFileHeaderChunk> MIDIFileHeaderChunk::fromData(std::span<const uint8_t> bytes) {
    auto raw = chunkBytes(bytes, "MThd");
    if (!raw) return std::nullopt;
    MIDIFileHeaderChunk c;
    c.rawData = std::move(*raw);
    return c;
}

// Offsets count from the start of the chunk, after eight bytes of type and length: format at 8,
// track count at 10, division at 12. Each getter tests for its own two bytes, so a short header
// still gives the fields it has.
int MIDIFileHeaderChunk::format() const { return rawData.size() >= 10 ? rawData[8] << 8 | rawData[9] : 0; }
int MIDIFileHeaderChunk::trackCount() const { return rawData.size() >= 12 ? rawData[10] << 8 | rawData[11] : 0; }
uint16_t MIDIFileHeaderChunk::timeDivision() const {
    return rawData.size() >= 14 ? uint16_t(rawData[12] << 8 | rawData[13]) : kDefaultDivision;
}

uint32_t MIDIFileChunkEvent::deltaTime() const {
    if (data.empty()) return 0;
    return MIDIVariableLengthQuantity::read(data).second;
}

// The result is a view into `data`, so it is valid only while this event lives and its bytes stay
// unchanged.
std::span<const uint8_t> MIDIFileChunkEvent::eventData() const {
    if (data.empty()) return {};
    return std::span<const uint8_t>(data).subspan(size_t(MIDIVariableLengthQuantity::read(data).first));
}

double MIDIFileChunkEvent::positionInBeats() const { return beatsForTicks(ticks(), timeFormat, timeDivision); }

double beatsForTicks(int64_t ticks, MIDITimeFormat format, int division) {
    if (format == MIDITimeFormat::framesPerSecond) {
        // The high byte is a negative number in two's complement. Division 0xE728 has E7, which is
        // -25, so 25 frames of 0x28 = 40 ticks make 1000 ticks a second; 500 ticks are then half a
        // second, or 1 beat.
        int fps = -int(int8_t(uint8_t((division >> 8) & 0xFF)));
        int ticksPerFrame = division & 0xFF;
        double rate = fps == 29 ? 29.97 : double(fps);
        double ticksPerSecond = rate * ticksPerFrame;
        // Fails for 0 ticks per frame and for a high byte that is not negative, either of which
        // would otherwise divide by zero or turn time backwards.
        if (ticksPerSecond > 0) return double(ticks) / ticksPerSecond * 2.0;
        return double(ticks) / MIDIFileHeaderChunk::kDefaultDivision;
    }
    int d = division > 0 ? division : MIDIFileHeaderChunk::kDefaultDivision;
    return double(ticks) / double(d);
}

std::optional<MIDIFileTrackChunk> MIDIFileTrackChunk::fromData(std::span<const uint8_t> bytes, MIDITimeFormat timeFormat,
                                                               int timeDivision) {
    auto raw = chunkBytes(bytes, "MTrk");
    if (!raw) return std::nullopt;
    MIDIFileTrackChunk c;
    c.rawData = std::move(*raw);
    // A track's bytes do not hold the division, so the caller passes in what the header said;
    // parse() copies both values into the events.
    c.timeFormat = timeFormat;
    c.timeDivision = timeDivision;
    return c;
}

// Copies the whole list; parsedEvents() gives the same events without a copy.
std::vector<MIDIFileChunkEvent> MIDIFileTrackChunk::chunkEvents() const { return *parsedEvents(); }

std::shared_ptr<const std::vector<MIDIFileChunkEvent>> MIDIFileTrackChunk::parsedEvents() const {
    // The mutex covers only the reading and replacing of the pointer, so a long parse does not
    // block other threads. Two threads may both parse the same bytes; each returns its own equal
    // result, and the later one stays in the slot.
    std::shared_ptr<const Parsed> parsed;
    {
        std::lock_guard lock(slot_->mutex);
        parsed = slot_->parsed;
    }
    // A copy whose bytes or division were changed since parses its own.
    if (!parsed || parsed->timeFormat != timeFormat || parsed->timeDivision != timeDivision ||
        parsed->source != rawData) {
        parsed = std::make_shared<const Parsed>(Parsed{rawData, timeFormat, timeDivision, parse()});
        std::lock_guard lock(slot_->mutex);
        slot_->parsed = parsed;
    }
    // This shared pointer points at the event list but owns the whole Parsed, so a caller's list
    // stays alive after the slot has been refilled.
    return std::shared_ptr<const std::vector<MIDIFileChunkEvent>>(parsed, &parsed->events);
}

std::vector<MIDIFileChunkEvent> MIDIFileTrackChunk::parse() const {
    std::vector<MIDIFileChunkEvent> events;
    // data() skips eight bytes without a check, so shorter chunks must leave here.
    if (rawData.size() <= 8) return events;
    auto d = data();
    const size_t n = d.size();
    size_t t = 0;
    int64_t offset = 0;
    uint8_t running = 0;
    // One round reads one delta time and one event. In 00 90 3C 64 60 3C 00 the first event takes
    // four bytes; the second has delta 60 (96 ticks) and starts with 3C, a data byte, so it reuses
    // status 90 and takes two bytes.
    while (t < n) {
        auto delta = quantity(d.subspan(t));
        if (!delta) break;  // a delta time that runs off the end
        size_t start = t;
        t += delta->first;
        if (t >= n) break;  // a delta time without its event
        auto r = d.subspan(t);
        uint8_t c = r[0];
        size_t size = 0;
        std::optional<MIDIStatus> status;
        if (c == 0xFF || c == 0xF0 || c == 0xF7) {
            // Meta events of any kind and SysEx events (F0, and the F7 escape) carry their length.
            size_t head = c == 0xFF ? 2 : 1;
            // Running out of bytes ends the track silently, while a meta kind with its top bit set
            // is logged first.
            if (r.size() <= head || (c == 0xFF && r[1] >= 0x80)) {
                if (r.size() > head)
                    Log("error parsing midi file, byte is " + std::to_string(unsigned(c)) + ", processed " +
                            std::to_string(t) + " of " + std::to_string(n),
                        LogCategory::midi, platform::OSLogType::info);
                break;
            }
            auto length = quantity(r.subspan(head));
            if (!length || head + length->first + length->second > r.size()) break;  // runs past the end
            // Running status stays: real files follow meta and SysEx events with data bytes.
            size = head + length->first + length->second;
        } else if (c >= 0x80 && c <= 0xEF) {
            size = platform::midiMessageLength(c);
            if (r.size() < size) break;  // cut short
            running = c;
        } else if (c < 0x80 && running) {
            // The message length counts the status byte, which is absent here, hence one less. The
            // status is kept in the event so that fileEvent() can put it back in front.
            size = platform::midiMessageLength(running) - 1;
            if (r.size() < size) break;
            status = MIDIStatus::fromByte(running);
        } else {
            // Reached by a data byte with no channel status before it, and by F1 to F6 and F8 to
            // FE. Their size is unknown here, so there is no place to resume from.
            Log("error parsing midi file, byte is " + std::to_string(unsigned(c)) + ", processed " + std::to_string(t) +
                    " of " + std::to_string(n),
                LogCategory::midi, platform::OSLogType::info);
            break;
        }
        MIDIFileChunkEvent e;
        // The copy begins at `start`, not `t`: deltaTime() and eventData() both expect the
        // delta-time bytes in front.
        e.data.assign(d.begin() + std::ptrdiff_t(start), d.begin() + std::ptrdiff_t(t + size));
        e.timeFormat = timeFormat;
        e.timeDivision = timeDivision;
        e.runningStatus = status;
        e.timeOffset = offset;
        events.push_back(std::move(e));
        // Added after the event is stored, because ticks() adds the event's own delta. Deltas 0,
        // 96, 96 give offsets 0, 0, 96 and ticks 0, 96, 192.
        offset += delta->second;
        t += size;
    }
    return events;
}

MIDIFile MIDIFile::fromBytes(std::span<const uint8_t> bytes, std::string filename) {
    MIDIFile file;
    file.filename = std::move(filename);
    MIDITimeFormat format = MIDITimeFormat::ticksPerBeat;
    int division = MIDIFileHeaderChunk::kDefaultDivision;
    bool haveHeader = false;
    size_t p = 0;
    // At least one byte must remain past the eight of type and length, which also makes the fixed
    // reads from `rest` below valid.
    while (p + 8 < bytes.size()) {
        auto rest = bytes.subspan(p);
        if (auto h = MIDIFileHeaderChunk::fromData(rest)) {
            if (!haveHeader) {
                // Every track takes the division of the first header.
                haveHeader = true;
                uint16_t raw = h->timeDivision();
                format = (raw & 0x8000) ? MIDITimeFormat::framesPerSecond : MIDITimeFormat::ticksPerBeat;
                // An SMPTE division stays raw, since beatsForTicks() takes the frame rate from its
                // high byte.
                division = (raw & 0x8000) ? int(raw) : int(raw & 0x7FFF);
            }
            // The position advances before the chunk is moved into the list, because the move
            // takes its bytes away.
            p += h->rawData.size();
            file.chunks.emplace_back(std::move(*h));
            continue;
        }
        if (auto t = MIDIFileTrackChunk::fromData(rest, format, division)) {
            p += t->rawData.size();
            file.chunks.emplace_back(std::move(*t));
            continue;
        }
        // Reached by a header or track that runs past the end, and by chunks of other types.
        uint64_t length = bigEndian32(rest.subspan(4, 4));
        if (std::equal(rest.begin(), rest.begin() + 4, "MTrk")) {
            // A track cut short by the end of the file: keep what there is.
            MIDIFileTrackChunk t;
            t.rawData.assign(rest.begin(), rest.end());
            uint32_t real = uint32_t(rest.size() - 8);
            // Writes the real length over the declared one, so that isLengthValid() holds: 300
            // bytes become 00 00 01 2C.
            for (int k = 0; k < 4; ++k) t.rawData[4 + k] = uint8_t(real >> (24 - 8 * k));
            t.timeFormat = format;
            t.timeDivision = division;
            file.chunks.emplace_back(std::move(t));
            break;
        }
        // A chunk of another type is skipped by its length when it lies inside the file.
        if (rest.size() - 8 < length) break;
        // The step is at least eight, so even a chunk with a length of 0 moves the loop on.
        p += 8 + size_t(length);
    }
    return file;
}

MIDIFile::MIDIFile(const std::filesystem::path& path) {
    filename = path.filename().string();
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // Tested before the buffer is allocated. The name is already set, so a file that cannot be
    // read keeps it and has no chunks.
    if (ec || size > kMaximumFileSize) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Keeps just the bytes that arrived, in case the read came up short; the rest of the buffer is
    // zeros.
    bytes.resize(size_t(in.gcount()));
    chunks = fromBytes(bytes, filename).chunks;
}

// The pointer leads into `chunks` and is invalid once that list changes.
const MIDIFileHeaderChunk* MIDIFile::header() const {
    for (auto& c : chunks)
        if (auto* h = std::get_if<MIDIFileHeaderChunk>(&c)) return h;
    return nullptr;
}

int MIDIFile::format() const { return header() ? header()->format() : 0; }
int MIDIFile::trackCount() const { return header() ? header()->trackCount() : 0; }
// Without any header this is 0, while a header too short to hold a division gives 480.
uint16_t MIDIFile::timeDivision() const { return header() ? header()->timeDivision() : 0; }

std::optional<MIDITimeFormat> MIDIFile::timeFormat() const {
    if (!header()) return std::nullopt;
    return (timeDivision() & 0x8000) ? MIDITimeFormat::framesPerSecond : MIDITimeFormat::ticksPerBeat;
}
std::optional<int> MIDIFile::ticksPerBeat() const {
    // An absent format also compares unequal, so a file without a header leaves here too.
    if (timeFormat() != MIDITimeFormat::ticksPerBeat) return std::nullopt;
    return timeDivision() & 0x7FFF;
}
std::optional<int> MIDIFile::framesPerSecond() const {
    if (timeFormat() != MIDITimeFormat::framesPerSecond) return std::nullopt;
    // Gives the nominal rate: 29 stays 29 here, and only beatsForTicks() turns it into 29.97.
    return -int(int8_t(uint8_t(timeDivision() >> 8)));
}
std::optional<int> MIDIFile::ticksPerFrame() const {
    if (timeFormat() != MIDITimeFormat::framesPerSecond) return std::nullopt;
    return timeDivision() & 0xFF;
}

std::vector<MIDIFileTrackChunk> MIDIFile::trackChunks() const {
    size_t i = 0;
    while (i < chunks.size() && std::holds_alternative<MIDIFileHeaderChunk>(chunks[i])) ++i;
    std::vector<MIDIFileTrackChunk> out;
    for (; i < chunks.size(); ++i) {
        // A second header starts another file glued on: the tracks are the first file's.
        auto* t = std::get_if<MIDIFileTrackChunk>(&chunks[i]);
        if (!t) break;
        // The copy has its own bytes but shares the chunk's slot, so a parse made through it also
        // serves the file's chunk and later copies.
        out.push_back(*t);
    }
    return out;
}

std::optional<MIDIEvent> fileEvent(const MIDIFileChunkEvent& e) {
    auto body = e.eventData();
    // Channel messages are a few bytes: they are put together on the stack, not on the heap.
    std::array<uint8_t, 16> small;
    std::vector<uint8_t> large;
    std::span<const uint8_t> bytes;
    // A running status is not part of the body, so it needs one byte more.
    const size_t size = body.size() + (e.runningStatus ? 1 : 0);
    if (size <= small.size()) {
        size_t n = 0;
        if (e.runningStatus) small[n++] = e.runningStatus->byte;
        std::copy(body.begin(), body.end(), small.begin() + std::ptrdiff_t(n));
        bytes = std::span<const uint8_t>(small.data(), size);
    } else {
        if (e.runningStatus) large.push_back(e.runningStatus->byte);
        large.insert(large.end(), body.begin(), body.end());
        bytes = large;
    }
    // Tested after the status is back in front, so a running-status event is judged by its status
    // and not by its first data byte.
    if (bytes.empty() || bytes[0] == 0xFF || bytes[0] == 0xF7) return std::nullopt;
    MIDIEvent event;
    if (bytes[0] == 0xF0) {
        // A file keeps the SysEx length after F0; the message itself has none.
        size_t n = size_t(MIDIVariableLengthQuantity::read(bytes.subspan(1)).first);
        // F0 05 7E 7F 09 01 F7 becomes F0 7E 7F 09 01 F7: the length takes one byte here, but may
        // take more in a long message.
        std::vector<uint8_t> message{0xF0};
        message.insert(message.end(), bytes.begin() + std::ptrdiff_t(1 + n), bytes.end());
        event = midiEvent(message);
    } else {
        event = midiEvent(bytes);
    }
    event.positionInBeats = e.positionInBeats();
    return event;
}

}  // namespace tessaly
