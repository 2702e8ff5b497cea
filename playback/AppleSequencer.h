#pragma once
// A multi-track MIDI sequencer over one music sequence and its player: transport, looping,
// length, MIDI-file loading and export, track management, the tempo map and time signatures,
// and conversions between beats, seconds and host time. Each track of the sequence is edited
// through a MusicTrackManager, which also keeps a snapshot of the track to reset it to.
// Everything runs on the caller's thread; the player plays from the destination units' render.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "playback/MusicSequence.h"
#include "playback/MusicalTime.h"

namespace tessaly {

class AppleSequencer;

// One event as read from a track; the record owns a copy of the event's bytes.
struct AppleMIDIEvent {
    MusicTimeStamp time = 0;
    MusicEventType type = 0;
    std::vector<uint8_t> data;
    uint32_t dataSize = 0;
};

struct MIDIProgramChangeEvent {
    MusicTimeStamp time = 0;
    uint8_t channel = 0;
    uint8_t number = 0;
    bool operator==(const MIDIProgramChangeEvent&) const = default;
};

class MusicTrackManager {
public:
    // Handler of iterateMusicTrack: iterator, time, kind, data, size, step flag (clear it after
    // deleting the current event, which already moves the iterator on).
    using MIDIEventHandler = std::function<void(MusicEventIterator, MusicTimeStamp, MusicEventType, const void*,
                                                uint32_t, bool&)>;

    std::optional<MusicTrack> internalMusicTrack;
    std::optional<MusicTrack> initMusicTrack;
    std::shared_ptr<AppleSequencer> sequencer;
    std::optional<MusicTrack> trackPointer;
    std::optional<MusicTrack> initTrackPointer;

    // Two new tracks in a new sequencer's sequence, the edited one named; the snapshot stays empty.
    explicit MusicTrackManager(const std::string& name);
    // Wraps a track, names it (a track-name event at beat 0) unless `writeName` is false, and takes
    // the snapshot. The sequencer wraps its tracks without a name so they stay as loaded.
    MusicTrackManager(MusicTrack musicTrack, const std::string& name, bool writeName = true);
    MusicTrackManager(MusicTrack musicTrack, std::shared_ptr<AppleSequencer> sequencer);
    MusicTrackManager(const MusicTrackManager&) = delete;
    MusicTrackManager& operator=(const MusicTrackManager&) = delete;

    const std::string& name() const { return name_; }
    double length() const;
    double initLength() const;
    bool isEmpty() const;
    bool isNotEmpty() const { return !isEmpty(); }

    void setNodeOutput(int32_t node);
    void setMIDIOutput(uint32_t endpoint);
    // Our units are reached directly rather than through node ids.
    void setAudioUnitOutput(std::shared_ptr<platform::AUAudioUnit> unit);
    void setLoopInfo(const Duration& duration, int loopCount);
    void setLength(const Duration& duration);
    void setLengthSoft(const Duration& duration);

    void clear();
    void clearMetaEvents();
    void clearSysExEvents();
    void clearNote(uint8_t note);
    void clearRange(const Duration& start, const Duration& duration);

    void add(uint8_t noteNumber, uint8_t velocity, const Duration& position, const Duration& duration,
             uint8_t channel = 0);
    void add(const MIDINoteData& midiNoteData);
    void replaceMIDINoteData(const std::vector<MIDINoteData>& notes);
    void addController(uint8_t controller, uint8_t value, const Duration& position, uint8_t channel = 0);
    void addAftertouch(uint8_t noteNumber, uint8_t pressure, const Duration& position, uint8_t channel = 0);
    void addChannelAftertouch(uint8_t pressure, const Duration& position, uint8_t channel = 0);
    void addSysEx(std::span<const uint8_t> data, const Duration& position);
    void addPitchBend(long value, const Duration& position, uint8_t channel = 0);
    void resetPitchBend(const Duration& position, uint8_t channel = 0);

    void copyAndMergeTo(const MusicTrackManager& musicTrack) const;
    std::shared_ptr<MusicTrackManager> copyOf() const;
    void resetToInit();

    // Reading back.
    std::optional<std::vector<AppleMIDIEvent>> eventData() const { return getRawEventData(std::nullopt); }
    std::optional<std::vector<AppleMIDIEvent>> noteData() const {
        return getRawEventData(kMusicEventType_MIDINoteMessage);
    }
    std::vector<MIDIProgramChangeEvent> programChangeEvents() const;
    std::vector<MIDINoteData> getMIDINoteData() const;
    void debug() const;
    // Walks every event of the track in order; false, after logging `failure` (unless empty),
    // when the track has no iterator.
    static bool iterateMusicTrack(MusicTrack track, const MIDIEventHandler& handler,
                                  const std::string& failure = "Unable to create iterator");

private:
    void initSequence();
    // Deletes the events that match; `from` names the caller in the log.
    void clearHelper(const std::function<bool(MusicEventType, const void*)>& match, const std::string& from);
    void nameTrack();
    std::optional<std::vector<AppleMIDIEvent>> getRawEventData(std::optional<MusicEventType> type) const;
    void addChannelMessage(uint8_t status, uint8_t data1, uint8_t data2, const Duration& position);

    std::string name_ = "Unnamed";
};

class AppleSequencer {
public:
    // Host-time conversions fail with one of these.
    struct MusicPlayerTimeConversionError {
        enum class Kind { osStatus, musicPlayerIsNotPlaying } kind;
        OSStatus status = 0;
        bool operator==(const MusicPlayerTimeConversionError&) const = default;
    };
    template <typename T>
    struct TimeResult {
        std::optional<T> value;
        std::optional<MusicPlayerTimeConversionError> error;
    };

    std::optional<MusicSequence> sequence;
    std::optional<MusicSequence> sequencePointer;
    std::vector<std::shared_ptr<MusicTrackManager>> tracks;

    AppleSequencer();
    static std::shared_ptr<AppleSequencer> fromFilename(const std::string& filename);
    static std::shared_ptr<AppleSequencer> fromURL(const std::filesystem::path& url);
    static std::shared_ptr<AppleSequencer> fromData(std::span<const uint8_t> data);
    ~AppleSequencer();
    AppleSequencer(const AppleSequencer&) = delete;
    AppleSequencer& operator=(const AppleSequencer&) = delete;

    bool loopEnabled() const { return loopEnabled_; }
    std::optional<MusicPlayer> musicPlayer() const { return musicPlayer_; }

    // Transport.
    void play();
    void stop();
    void preroll();
    void rewind();
    void setTime(MusicTimeStamp time);
    bool isPlaying() const;
    void setRate(double rate);
    double rate() const;
    Duration currentPosition() const;
    // The position within `length`; 0 beats when the length is 0.
    Duration currentRelativePosition() const;

    // Tracks.
    int trackCount() const;
    std::shared_ptr<MusicTrackManager> newTrack(const std::string& name = "Unnamed");
    void deleteTrack(int trackIndex);
    void removeTracks();
    // Wraps every sequence track that has no manager yet.
    void initTracks();
    void clearRange(const Duration& start, const Duration& duration);
    void setGlobalMIDIOutput(uint32_t endpoint);
    void setGlobalAudioUnitOutput(std::shared_ptr<platform::AUAudioUnit> unit);
    void addMIDIFileTracks(const std::string& filename, bool useExistingSequencerLength = true);
    void addMIDIFileTracks(const std::filesystem::path& url, bool useExistingSequencerLength = true);
    void addMusicTrackNoteData(const AppleSequencer& other, bool useExistingSequencerLength = true);

    // Looping and length.
    void setLoopInfo(const Duration& duration, int loopCount);
    void enableLooping();
    void enableLooping(const Duration& loopLength);
    void disableLooping();
    void toggleLoop();
    void setLength(const Duration& length);
    Duration length() const;

    // Files.
    void loadMIDIFile(const std::string& filename);
    void loadMIDIFile(const std::filesystem::path& url);
    void loadMIDIFile(std::span<const uint8_t> data);
    std::optional<std::vector<uint8_t>> genData() const;
    uint32_t timeResolution() const;
    void debug() const;

    // Tempo and time signatures (on the sequence's tempo track).
    void setTempo(double bpm);
    void addTempoEventAt(double tempo, const Duration& position);
    double tempo() const;
    std::vector<std::pair<double, double>> allTempoEvents() const;
    double getTempo(double at) const;
    std::vector<std::pair<double, TimeSignature>> allTimeSignatureEvents() const;
    TimeSignature getTimeSignature(double at) const;
    void addTimeSignatureEvent(double at, TimeSignature timeSignature, uint8_t ticksPerMetronomeClick = 24,
                               uint8_t thirtySecondNotesPerQuarter = 8, bool clearExistingEvents = true);
    Duration duration(double seconds) const;
    double seconds(const Duration& duration) const;
    TimeResult<uint64_t> hostTime(double forBeats) const;
    TimeResult<double> beats(uint64_t forHostTime) const;
    // Grid positions of the playhead within the loop; 0 beats for a grid or length of 0.
    Duration previousQuantizedPosition(double quantizationInBeats) const;
    Duration nextQuantizedPosition(double quantizationInBeats) const;
    Duration nearestQuantizedPosition(double quantizationInBeats) const;

private:
    std::optional<MusicTrack> tempoTrack() const;
    void deleteTempoTrackEvents(bool timeSignatures);
    std::optional<MusicPlayer> musicPlayer_;
    bool loopEnabled_ = false;
};

}  // namespace tessaly
