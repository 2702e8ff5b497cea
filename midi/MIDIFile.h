#pragma once
// Standard MIDI Files, read only: the header chunk ("MThd") and track chunks ("MTrk") held as
// raw bytes, and the raw events of a track with their delta times and running status.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/MIDIEvent.h"
#include "midi/MIDIMessage.h"

namespace tessaly {

enum class MIDIFileChunkType { track, header };
std::optional<MIDIFileChunkType> midiFileChunkTypeFromRawValue(const std::string& text);

// What every chunk offers over its raw bytes (type, length, data). The readers assume at least
// eight bytes, which every chunk read from a file has.
struct MIDIFileChunk {
    std::vector<uint8_t> rawData;  // the whole chunk, type and length included

    std::span<const uint8_t> typeData() const { return std::span<const uint8_t>(rawData).subspan(0, 4); }
    std::span<const uint8_t> lengthData() const { return std::span<const uint8_t>(rawData).subspan(4, 4); }
    std::span<const uint8_t> data() const { return std::span<const uint8_t>(rawData).subspan(8); }
    int64_t length() const;
    std::optional<MIDIFileChunkType> type() const;
    bool isHeader() const { return type() == MIDIFileChunkType::header; }
    bool isTrack() const { return type() == MIDIFileChunkType::track; }
    bool isTypeValid() const { return rawData.size() >= 8; }
    bool isLengthValid() const { return rawData.size() >= 8 && int64_t(rawData.size() - 8) == length(); }
    bool isValid() const { return isTypeValid() && isLengthValid(); }
    bool isNotValid() const { return !isValid(); }
};

// The header: format, number of tracks and time division. A header shorter than six bytes gives
// the defaults for what it lacks: format 0, no tracks, 480 ticks per quarter note.
struct MIDIFileHeaderChunk : MIDIFileChunk {
    static constexpr uint16_t kDefaultDivision = 480;
    // From the bytes of a file at a chunk's start; none unless they hold a whole "MThd" chunk.
    static std::optional<MIDIFileHeaderChunk> fromData(std::span<const uint8_t> bytes);
    int format() const;
    int trackCount() const;
    uint16_t timeDivision() const;
};

struct MIDIFileChunkEvent {
    std::vector<uint8_t> data;  // delta-time bytes, then the event (without a running status)
    MIDITimeFormat timeFormat = MIDITimeFormat::ticksPerBeat;
    int timeDivision = 480;  // ticks per quarter note, or the raw SMPTE division
    std::optional<MIDIStatus> runningStatus;  // present when the bytes omit the status
    int64_t timeOffset = 0;  // ticks of the earlier events of the chunk

    uint32_t deltaTime() const;
    // The bytes after the delta time.
    std::span<const uint8_t> eventData() const;
    // Absolute ticks: timeOffset + deltaTime.
    int64_t ticks() const { return timeOffset + int64_t(deltaTime()); }
    // The event's position in quarter-note beats (see beatsForTicks).
    double positionInBeats() const;
};

// Quarter-note beats of a tick count. With ticks per beat: ticks / division (a division of 0 counts
// as 480). With an SMPTE division (frames per second in the high byte as a negative number, 29 for
// 29.97, ticks per frame in the low byte): the ticks' seconds at the SMF default of 120 beats per
// minute, two beats a second (a division that gives no ticks per second counts as 480 per beat).
double beatsForTicks(int64_t ticks, MIDITimeFormat format, int division);

struct MIDIFileTrackChunk : MIDIFileChunk {
    MIDITimeFormat timeFormat = MIDITimeFormat::ticksPerBeat;
    int timeDivision = 480;

    // From the bytes of a file at a chunk's start; none unless they hold a whole "MTrk" chunk.
    static std::optional<MIDIFileTrackChunk> fromData(std::span<const uint8_t> bytes,
                                                      MIDITimeFormat timeFormat = MIDITimeFormat::ticksPerBeat,
                                                      int timeDivision = 480);
    // The track's events. An event that runs past the end of the chunk (a length, a delta time or
    // a message cut short) ends the track with the events before it; a byte that starts no event
    // is logged ("error parsing midi file, byte is …") and ends it the same way.
    std::vector<MIDIFileChunkEvent> chunkEvents() const;
    // The same events, parsed once and shared by the chunk's copies (parsed again only after
    // the bytes, the time format or the division have changed).
    std::shared_ptr<const std::vector<MIDIFileChunkEvent>> parsedEvents() const;

private:
    struct Parsed {
        std::vector<uint8_t> source;
        MIDITimeFormat timeFormat;
        int timeDivision;
        std::vector<MIDIFileChunkEvent> events;
    };
    // One slot for a chunk and its copies: whoever parses first fills it for all.
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<const Parsed> parsed;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
    std::vector<MIDIFileChunkEvent> parse() const;
};

using MIDIFileChunkVariant = std::variant<MIDIFileHeaderChunk, MIDIFileTrackChunk>;

class MIDIFileTrack;
class MIDIFileTempoTrack;
class MIDIFileTempoMap;

struct MIDIFile {
    // Largest file the reader takes into memory; a larger one reads as unreadable.
    static constexpr uintmax_t kMaximumFileSize = 64u << 20;

    std::string filename;
    std::vector<MIDIFileChunkVariant> chunks;

    MIDIFile() = default;
    // Reads the file; never fails (an unreadable file gives no chunks).
    explicit MIDIFile(const std::filesystem::path& path);
    // Reads a file's bytes.
    static MIDIFile fromBytes(std::span<const uint8_t> bytes, std::string filename = {});

    const MIDIFileHeaderChunk* header() const;
    int format() const;
    int trackCount() const;
    uint16_t timeDivision() const;
    std::optional<MIDITimeFormat> timeFormat() const;
    std::optional<int> ticksPerBeat() const;
    std::optional<int> framesPerSecond() const;
    std::optional<int> ticksPerFrame() const;
    // The track chunks after the leading header, if every other chunk is a track.
    std::vector<MIDIFileTrackChunk> trackChunks() const;

    // Views of MIDIFileTrack.h.
    std::vector<MIDIFileTrack> tracks() const;
    std::optional<MIDIFileTempoTrack> tempoTrack() const;
    MIDIFileTempoMap tempoMap() const;
    // The last event of any track, in seconds.
    double lengthInSeconds() const;
};

// One track event as a MIDIEvent with its position in beats; none for meta events and for
// SysEx escapes (0xF7).
std::optional<MIDIEvent> fileEvent(const MIDIFileChunkEvent& event);

}  // namespace tessaly
