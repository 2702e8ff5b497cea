#pragma once
// A small engine-side sequencer over the music-sequence layer: load a MIDI file or its bytes,
// start and stop, read and set the position, and route, size and loop each track. MIDIPlayer
// adds whole-length looping and positions as Durations. Control-thread only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "playback/MusicSequence.h"
#include "playback/MusicalTime.h"

namespace tessaly {

class AudioEngine;

struct AVBeatRange {
    double start = 0;
    double length = 0;
    bool operator==(const AVBeatRange&) const = default;
};

class AVMusicTrack {
public:
    explicit AVMusicTrack(MusicTrack track) : track_(track) {}
    double lengthInBeats() const;
    void setLengthInBeats(double beats);
    // The loop plays [0, start + length) of the track while looping is on.
    AVBeatRange loopRange() const { return loopRange_; }
    void setLoopRange(AVBeatRange range);
    bool isLoopingEnabled() const { return looping_; }
    void setLoopingEnabled(bool enabled);
    std::shared_ptr<platform::AUAudioUnit> destinationAudioUnit() const;
    void setDestinationAudioUnit(std::shared_ptr<platform::AUAudioUnit> unit);
    uint32_t destinationMIDIEndpoint() const;
    void setDestinationMIDIEndpoint(uint32_t endpoint);
    MusicTrack musicTrack() const { return track_; }

private:
    void applyLoop();
    MusicTrack track_;
    AVBeatRange loopRange_;
    bool looping_ = false;
};

class AVAudioSequencer {
public:
    explicit AVAudioSequencer(AudioEngine* audioEngine = nullptr);
    virtual ~AVAudioSequencer();
    AVAudioSequencer(const AVAudioSequencer&) = delete;
    AVAudioSequencer& operator=(const AVAudioSequencer&) = delete;

    // Replace the tracks; on failure the tracks stay as they were and the error's text is given.
    bool load(const std::filesystem::path& url, std::string* error = nullptr);
    bool load(std::span<const uint8_t> data, std::string* error = nullptr);
    bool start(std::string* error = nullptr);
    void stop();
    bool isPlaying() const;
    double currentPositionInBeats() const;
    void setCurrentPositionInBeats(double beats);
    double rate() const;
    void setRate(double rate);
    const std::vector<std::shared_ptr<AVMusicTrack>>& tracks() const { return tracks_; }
    AudioEngine* audioEngine() const { return engine_; }

    // A read-only collection of the tracks.
    size_t startIndex() const { return 0; }
    size_t endIndex() const { return tracks_.size(); }
    size_t index(size_t after) const { return after + 1; }
    size_t size() const { return tracks_.size(); }
    AVMusicTrack& operator[](size_t index) const { return *tracks_.at(index); }
    auto begin() const { return tracks_.begin(); }
    auto end() const { return tracks_.end(); }
    void rewind() { setCurrentPositionInBeats(0); }

private:
    bool adopt(MusicSequence loaded, OSStatus status, std::string* error);
    AudioEngine* engine_;
    MusicSequence sequence_ = nullptr;
    MusicPlayer player_ = nullptr;
    std::vector<std::shared_ptr<AVMusicTrack>> tracks_;
};

class MIDIPlayer : public AVAudioSequencer {
public:
    MIDIPlayer(AudioEngine* audioEngine, const std::string& filename);

    double tempo = 120.0;
    bool loopEnabled() const { return loopEnabled_; }

    // A "mid" resource of the main bundle; nothing happens when there is none.
    void loadMIDIFile(const std::string& filename);
    void sequence(std::span<const uint8_t> data);
    void play();

    Duration length() const;
    void setLength(const Duration& length);
    void enableLooping();
    void enableLooping(const Duration& loopLength);
    void disableLooping();
    void toggleLoop();
    void setGlobalAVAudioUnitOutput(std::shared_ptr<platform::AUAudioUnit> unit);
    void setGlobalMIDIOutput(uint32_t endpoint);
    Duration currentPosition() const;
    // Within the length; 0 beats when the length is 0.
    Duration currentRelativePosition() const;

private:
    bool loopEnabled_ = false;
};

}  // namespace tessaly
